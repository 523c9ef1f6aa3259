// The vault file: opening, schema, meta rows, key derivation and the sealing of secret values.
// Every failure throws vl::CommandError with the text the user sees.
#pragma once

#include "lib/app.hpp"
#include "lib/outcome.hpp"
#include "vault/vault_state.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::vault {

inline constexpr std::uint32_t kDefaultMemoryKib = 19456;
inline constexpr std::uint32_t kDefaultIterations = 2;
inline constexpr std::uint32_t kDefaultLanes = 1;

// The most a vault file may ask of the key derivation. Files come from elsewhere (import), so a
// file must not be able to exhaust memory or stall an unlock for minutes.
inline constexpr std::uint32_t kMaxMemoryKib = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t kMaxIterations = 16;
inline constexpr std::uint32_t kMaxLanes = 16;

// How long a vault operation waits for another connection to the file (of this process or another)
// to finish its write before it gives up with kBusyText. Statements themselves never wait: a
// busy file fails them at once with VaultBusy, and `patiently` tries the whole operation again,
// so that no lock of ours is held while the other copy of the program writes.
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr const char* kBusyText = "The vault is busy in another Vorlinde window. Try again.";

// The file is locked by another connection (SQLITE_BUSY).
class VaultBusy : public CommandError {
 public:
  VaultBusy() : CommandError(kBusyText) {}
};

// A failure SQLite reported, with its primary result code (SQLITE_FULL, SQLITE_NOTADB, ...).
class DbError : public CommandError {
 public:
  DbError(int code, const std::string& text) : CommandError(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Runs `fn` until it ends without VaultBusy, for up to kBusyTimeoutMs, pausing between tries.
// `fn` must leave nothing half done when it throws (transactions roll back when dropped).
void pause_for_busy_file();
template <class Fn>
auto patiently(Fn&& fn) -> decltype(fn()) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      return fn();
    } catch (const VaultBusy&) {
      if (std::chrono::steady_clock::now() >= deadline) throw;
    }
    pause_for_busy_file();
  }
}

// Sealed with the vault key at creation; opening it proves the master password.
inline constexpr std::string_view kVerifierConstant = "vorlinde-vault-ok";
static_assert(kVerifierConstant.size() == 17);
// Vaults whose saved connections are bound to their sealed values (see record_binding below) seal
// the verifier with this associated data; earlier vaults sealed it with none.
inline constexpr std::string_view kBoundVerifierAad = "vorlinde vault: records bound";

// Bytes that are overwritten with zeros when dropped.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> b) : b_(std::move(b)) {}
  SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) {}
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::vector<std::uint8_t>& bytes() { return b_; }
  const std::vector<std::uint8_t>& bytes() const { return b_; }
  void wipe() noexcept;

 private:
  std::vector<std::uint8_t> b_;
};

struct Sealed {
  std::vector<std::uint8_t> nonce;  // 12 bytes
  std::vector<std::uint8_t> ct;     // ciphertext, then the 16-byte tag
};

struct KdfCosts {
  std::uint32_t m = kDefaultMemoryKib;
  std::uint32_t t = kDefaultIterations;
  std::uint32_t p = kDefaultLanes;
};


// Path of vault.db in the application data folder (created when missing).
std::filesystem::path vault_db_path(App& app);

// A file of one byte is what is left of something else, never a vault: SQLite reads it as an empty
// database (room it makes for file systems that cannot hold an empty file) and would write its
// tables over it, so it is refused as any other file that is no database is.
inline constexpr const char* kNotADatabase = "file is not a database";
bool holds_one_stray_byte(const std::filesystem::path& path);
// Read-write, created when missing, mode 0600. Failure: SQLite's description.
VaultDb open_for_use(const std::filesystem::path& path);
// Read-only, for validating a file; nullptr when it cannot be opened.
VaultDb open_read_only(const std::filesystem::path& path);

// SQLite's description of the connection's last failure.
std::string db_error(sqlite3* db);
// Throws VaultBusy when the connection's last failure was a busy file, else DbError with SQLite's
// description.
[[noreturn]] void throw_db_error(sqlite3* db);

// What `vault_status` finds in the vault file.
struct FileCondition {
  bool exists = false;                // a vault: the file holds a salt row (or is damaged)
  std::optional<std::string> damage;  // why the file cannot be used as it is
};
// Looks at the file without creating it, and changes it only to undo a write cut short, as any
// opening would. A file another window is writing counts as an existing, undamaged vault.
FileCondition examine_vault_file(const std::filesystem::path& path);
// Nothing when SQLite finds the database's structure sound; otherwise the first fault it names.
std::optional<std::string> structural_damage(sqlite3* db, std::string_view schema = "main");

// A prepared statement that finalizes itself. Parameters are bound by position (from 1).
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);  // throws the database's text
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, std::int64_t n);
  Statement& bind_blob(int i, const std::optional<std::vector<std::uint8_t>>& b);
  // Steps once: true for a row, false when done; throws the database's text.
  bool step();
  // Runs to completion.
  void run() {
    while (step()) {
    }
  }

  // Column readers; a NULL or a value of the wrong type throws a conversion error.
  std::string text(int col) const;
  std::int64_t integer(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  std::optional<std::vector<std::uint8_t>> opt_blob(int col) const;
  bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

 private:
  void check(int rc);
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Runs one statement without parameters.
void exec(sqlite3* db, std::string_view sql);

// A write transaction. BEGIN IMMEDIATE takes the file's write lock at once (waiting up to the busy
// time-out), so whatever is read inside it stays true until commit(): a check and the write it
// decides belong inside one. Rolled back when dropped uncommitted. Failures throw the database's
// text.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit();

 private:
  sqlite3* db_;
  bool open_ = true;
};

// Creates the three tables when missing and adds the passphrase and sealed-backup columns to older
// vaults; `schema` names an attached database other than the connection's own file.
void open_schema(sqlite3* db, std::string_view schema = "main");

// Meta rows are written once and never replaced: a row that is already there belongs to the vault
// that wrote it.
std::optional<std::vector<std::uint8_t>> get_meta(sqlite3* db, std::string_view key);
// Adds a row; a key that already has one fails with the database's uniqueness failure.
void insert_meta(sqlite3* db, std::string_view key, std::span<const std::uint8_t> value);
// Adds a row unless the key already has one.
void insert_meta_if_missing(sqlite3* db, std::string_view key, std::span<const std::uint8_t> value);
std::vector<std::uint8_t> encode_meta_u32(std::uint32_t n);
// nothing when the row is missing or does not hold an unsigned 32-bit decimal number
std::optional<std::uint32_t> meta_u32(sqlite3* db, std::string_view key);
// Parses the stored form of a cost ("+" allowed, digits only, at most 4294967295).
std::optional<std::uint32_t> parse_meta_u32(std::span<const std::uint8_t> bytes);

// Argon2id (version 0x13) of the password with the salt and costs into a 32-byte key.
VaultKey derive_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt, const KdfCosts& c);

// AES-256-GCM with a fresh nonce; `aad` is authenticated with the text but not stored.
Sealed encrypt(const VaultKey& key, std::span<const std::uint8_t> plaintext,
               std::span<const std::uint8_t> aad = {});
// Fails "decryption failed (wrong master password?)": only the verifier can tell a wrong key;
// callers that hold a proven key say "damaged" instead.
SecretBytes decrypt(const VaultKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ct,
                    std::span<const std::uint8_t> aad = {});

// An absent or empty text gives nothing.
std::optional<Sealed> encrypt_optional(const VaultKey& key, const std::optional<std::string>& text);
// Nothing when either half is missing; invalid UTF-8 is replaced by U+FFFD.
std::optional<std::string> decrypt_optional(const VaultKey& key, const std::optional<std::vector<std::uint8_t>>& nonce,
                                            const std::optional<std::vector<std::uint8_t>>& ct);

// Configuration backups are sealed like the other secrets: `config_nonce` and `config_ct` hold the
// text, and `config_text` is empty. Earlier builds stored the text in clear in `config_text`.
//
// Seals every backup still held in clear, in one write transaction, with SQLite's secure delete so
// that the clear text does not stay behind in the file's free space. Does nothing (and takes no
// write lock) when there is none.
void seal_clear_backups(sqlite3* db, const VaultKey& key);

// How the file's verifier opens under a key.
enum class Verifier {
  Wrong,   // not at all: another key, or no verifier
  Legacy,  // sealed without associated data: records are not bound yet
  Bound,   // sealed with kBoundVerifierAad
};
// A busy file throws VaultBusy.
Verifier open_verifier(sqlite3* db, const VaultKey& key);

// Saved connections are bound to their clear fields: `record_nonce` and `record_tag` hold the
// AES-GCM tag of an empty text under the vault key, with the row's id, name, protocol, host,
// port, user name, authentication kind and its sealed secret and key passphrase as associated
// data. A row whose fields were changed outside the program no longer opens.
struct ConnectionFields {
  std::string id, name, protocol, host;
  std::int64_t port = 0;
  std::string username, auth_kind;
  std::optional<std::vector<std::uint8_t>> secret_nonce, secret_ct, key_pass_nonce, key_pass_ct;
};
std::vector<std::uint8_t> record_binding(const ConnectionFields& f);
// The tag of a row, as stored in record_nonce and record_tag.
Sealed bind_record(const VaultKey& key, const ConnectionFields& f);
bool record_intact(const VaultKey& key, const ConnectionFields& f, const std::optional<std::vector<std::uint8_t>>& nonce,
                   const std::optional<std::vector<std::uint8_t>>& tag);

// For a vault of an earlier build (Legacy verifier): binds every saved connection as it stands and
// seals the verifier with kBoundVerifierAad, in one write transaction. From then on a row without
// its tag is refused, never bound again. Does nothing on a bound vault.
void bind_legacy_records(sqlite3* db, const VaultKey& key);

// Whether the key opens the verifier the file holds now. An open vault's file can be replaced
// behind its connection (an import, by this copy of the program or another); the key then no
// longer belongs to the file, and nothing may be read or sealed with it.
// A busy file throws VaultBusy (a busy file is no reason to forget the key).
bool key_opens_vault(sqlite3* db, const VaultKey& key);

// Current time in whole seconds since 1970; 0 before it.
std::int64_t unix_now();

}  // namespace vl::vault
