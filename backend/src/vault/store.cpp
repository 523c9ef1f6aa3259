#include "vault/store.hpp"

#include "lib/fatal.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "vault/vault.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace vl {

void wipe_text(std::string& s) noexcept {
  // Grow to the whole buffer first so that bytes beyond the current length are covered too.
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

UnlockedVault::~UnlockedVault() { OPENSSL_cleanse(key.data(), key.size()); }

SavedConnection::~SavedConnection() {
  if (secret) wipe_text(*secret);
  if (key_passphrase) wipe_text(*key_passphrase);
}

}  // namespace vl

namespace vl::vault {

namespace {
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
}  // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    wipe();
    b_ = std::move(o.b_);
  }
  return *this;
}

void SecretBytes::wipe() noexcept {
  b_.resize(b_.capacity());
  if (!b_.empty()) OPENSSL_cleanse(b_.data(), b_.size());
  b_.clear();
}

std::filesystem::path vault_db_path(App& app) {
  // The application folder is created (0700) by data_dir(); a failure shows in the open.
  return app.data_dir() / "vault.db";
}

std::string db_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

VaultDb open_for_use(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  VaultDb db(raw);
  if (rc != SQLITE_OK) throw CommandError(db_error(raw));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  ::chmod(path.c_str(), 0600);
  return db;
}

VaultDb open_read_only(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  VaultDb db(raw);
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) throw CommandError(db_error(db));
}

void Statement::check(int rc) {
  if (rc != SQLITE_OK) throw CommandError(db_error(db_));
}

Statement& Statement::bind(int i, std::string_view text) {
  check(sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int i, std::int64_t n) {
  check(sqlite3_bind_int64(st_, i, n));
  return *this;
}

Statement& Statement::bind_blob(int i, const std::optional<std::vector<std::uint8_t>>& b) {
  if (!b)
    check(sqlite3_bind_null(st_, i));
  else  // a zero-length blob stays a blob, not NULL
    check(sqlite3_bind_blob(st_, i, b->empty() ? "" : static_cast<const void*>(b->data()),
                            static_cast<int>(b->size()), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw CommandError(db_error(db_));
}

namespace {
const char* type_word(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

// The text of a column read as a type it does not hold.
static std::string conversion_error(sqlite3_stmt* st, int col) {
  const char* name = sqlite3_column_name(st, col);
  return std::string("Invalid column type ") + type_word(sqlite3_column_type(st, col)) + " at index: " +
         std::to_string(col) + ", name: " + (name ? name : "");
}

std::string Statement::text(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_TEXT) throw CommandError(conversion_error(st_, col));
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

std::int64_t Statement::integer(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) throw CommandError(conversion_error(st_, col));
  return sqlite3_column_int64(st_, col);
}

std::vector<std::uint8_t> Statement::blob(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_BLOB) throw CommandError(conversion_error(st_, col));
  auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, col));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, col));
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>{};
}

std::optional<std::vector<std::uint8_t>> Statement::opt_blob(int col) const {
  if (is_null(col)) return std::nullopt;
  return blob(col);
}

void exec(sqlite3* db, std::string_view sql) { Statement(db, sql).run(); }

WriteTransaction::WriteTransaction(sqlite3* db) : db_(db) { exec(db, "BEGIN IMMEDIATE"); }

WriteTransaction::~WriteTransaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
  exec(db_, "COMMIT");
  open_ = false;
}

void open_schema(sqlite3* db, std::string_view schema) {
  const std::string in = std::string(schema) + ".";
  const std::string tables[] = {
      "CREATE TABLE IF NOT EXISTS " + in + "meta (key TEXT PRIMARY KEY, value BLOB)",
      "CREATE TABLE IF NOT EXISTS " + in + "connections ("
      " id TEXT PRIMARY KEY, name TEXT NOT NULL, protocol TEXT NOT NULL, host TEXT NOT NULL,"
      " port INTEGER NOT NULL, username TEXT NOT NULL, auth_kind TEXT NOT NULL,"
      " secret_nonce BLOB, secret_ct BLOB, key_pass_nonce BLOB, key_pass_ct BLOB,"
      " updated_at INTEGER NOT NULL)",
      "CREATE TABLE IF NOT EXISTS " + in + "backups ("
      " id TEXT PRIMARY KEY, connection_id TEXT NOT NULL, config_text TEXT NOT NULL,"
      " created_at INTEGER NOT NULL, config_nonce BLOB, config_ct BLOB)",
  };
  for (const auto& sql : tables) exec(db, sql);
  // Vaults made before the key passphrase was kept, or before backups were sealed, lack these
  // columns; on newer ones each fails as a duplicate, which is expected.
  for (auto column : {"connections ADD COLUMN key_pass_nonce BLOB", "connections ADD COLUMN key_pass_ct BLOB",
                      "backups ADD COLUMN config_nonce BLOB", "backups ADD COLUMN config_ct BLOB"}) {
    try {
      exec(db, "ALTER TABLE " + in + column);
    } catch (const CommandError&) {
    }
  }
}

std::optional<std::vector<std::uint8_t>> get_meta(sqlite3* db, std::string_view key) {
  Statement st(db, "SELECT value FROM meta WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.blob(0);
}

void insert_meta(sqlite3* db, std::string_view key, std::span<const std::uint8_t> value) {
  Statement st(db, "INSERT INTO meta(key, value) VALUES (?1, ?2)");
  st.bind(1, key).bind_blob(2, std::vector<std::uint8_t>(value.begin(), value.end()));
  st.run();
}

void insert_meta_if_missing(sqlite3* db, std::string_view key, std::span<const std::uint8_t> value) {
  Statement st(db, "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING");
  st.bind(1, key).bind_blob(2, std::vector<std::uint8_t>(value.begin(), value.end()));
  st.run();
}

std::vector<std::uint8_t> encode_meta_u32(std::uint32_t n) {
  auto s = std::to_string(n);
  return {s.begin(), s.end()};
}

std::optional<std::uint32_t> parse_meta_u32(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  if (i < bytes.size() && bytes[i] == '+') ++i;
  if (i == bytes.size()) return std::nullopt;
  std::uint64_t n = 0;
  for (; i < bytes.size(); ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
    n = n * 10 + (bytes[i] - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::optional<std::uint32_t> meta_u32(sqlite3* db, std::string_view key) {
  auto v = get_meta(db, key);
  if (!v) return std::nullopt;
  return parse_meta_u32(*v);
}

VaultKey derive_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt, const KdfCosts& c) {
  if (c.m > kMaxMemoryKib || c.t > kMaxIterations || c.p > kMaxLanes)
    throw CommandError("This vault asks for more key-derivation work than this program allows (memory " +
                       std::to_string(c.m) + " KiB, " + std::to_string(c.t) + " iterations, " + std::to_string(c.p) +
                       " lanes)");
  // The costs Argon2id refuses; checked here so that they are told apart from other faults.
  int cost_fault = ARGON2_OK;
  if (c.t < ARGON2_MIN_TIME) cost_fault = ARGON2_TIME_TOO_SMALL;
  else if (c.p < ARGON2_MIN_LANES) cost_fault = ARGON2_LANES_TOO_FEW;
  else if (c.p > ARGON2_MAX_LANES) cost_fault = ARGON2_LANES_TOO_MANY;
  else if (c.m < ARGON2_MIN_MEMORY || c.m < 8ull * c.p) cost_fault = ARGON2_MEMORY_TOO_LITTLE;
  if (cost_fault != ARGON2_OK) throw CommandError(std::string("bad KDF parameters: ") + argon2_error_message(cost_fault));

  VaultKey key{};
  int rc = ARGON2_PWD_TOO_LONG;
  if (password.size() <= UINT32_MAX && salt.size() <= UINT32_MAX)
    rc = argon2_hash(c.t, c.m, c.p, password.empty() ? nullptr : password.data(), password.size(),
                     salt.empty() ? nullptr : salt.data(), salt.size(), key.data(), key.size(), nullptr, 0,
                     Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) {
    OPENSSL_cleanse(key.data(), key.size());
    throw CommandError(std::string("key derivation failed: ") + argon2_error_message(rc));
  }
  return key;
}

namespace {
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};
}  // namespace

Sealed encrypt(const VaultKey& key, std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > (1ull << 36) || plaintext.size() > INT_MAX - 16) throw CommandError("encryption failed");
  Sealed out;
  out.nonce.resize(kNonceLen);
  random_bytes(out.nonce);
  out.ct.resize(plaintext.size() + kTagLen);
  CipherCtx ctx;
  int len = 0, fin = 0;
  bool ok = ctx.p && EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), out.nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.p, out.ct.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.p, out.ct.data() + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTagLen, out.ct.data() + plaintext.size()) == 1;
  if (!ok) throw CommandError("encryption failed");
  return out;
}

SecretBytes decrypt(const VaultKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ct) {
  static const char* kFailed = "decryption failed (wrong master password?)";
  if (nonce.size() != kNonceLen || ct.size() < kTagLen || ct.size() > INT_MAX) throw CommandError(kFailed);
  std::size_t body = ct.size() - kTagLen;
  SecretBytes plain(std::vector<std::uint8_t>(body + 1));  // +1: never a zero-length output buffer
  std::vector<std::uint8_t> tag(ct.end() - kTagLen, ct.end());
  CipherCtx ctx;
  int len = 0, fin = 0;
  bool ok = ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx.p, plain.bytes().data(), &len, ct.data(), static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            // The final step compares the tag in constant time.
            EVP_DecryptFinal_ex(ctx.p, plain.bytes().data() + len, &fin) == 1;
  if (!ok) throw CommandError(kFailed);
  plain.bytes().resize(body);
  return plain;
}

std::optional<Sealed> encrypt_optional(const VaultKey& key, const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return encrypt(key, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
}

std::optional<std::string> decrypt_optional(const VaultKey& key, const std::optional<std::vector<std::uint8_t>>& nonce,
                                            const std::optional<std::vector<std::uint8_t>>& ct) {
  if (!nonce || !ct) return std::nullopt;
  SecretBytes plain = decrypt(key, *nonce, *ct);
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(plain.bytes().data()), plain.bytes().size()));
}

namespace {
constexpr std::string_view kClearBackups = "FROM backups WHERE config_ct IS NULL AND config_text <> ''";
}  // namespace

void seal_clear_backups(sqlite3* db, const VaultKey& key) {
  if (!Statement(db, "SELECT 1 " + std::string(kClearBackups)).step()) return;
  exec(db, "PRAGMA secure_delete = ON");
  // Read again under the write lock: another unlock may have sealed them meanwhile.
  WriteTransaction tx(db);
  std::vector<std::pair<std::string, SecretBytes>> clear;
  for (Statement st(db, "SELECT id, config_text " + std::string(kClearBackups)); st.step();) {
    auto text = st.text(1);
    clear.emplace_back(st.text(0), SecretBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    wipe_text(text);
  }
  for (const auto& [id, text] : clear) {
    Sealed sealed = encrypt(key, text.bytes());
    Statement st(db, "UPDATE backups SET config_text = '', config_nonce = ?2, config_ct = ?3 WHERE id = ?1");
    st.bind(1, id).bind_blob(2, sealed.nonce).bind_blob(3, sealed.ct);
    st.run();
  }
  tx.commit();
}

bool key_opens_vault(sqlite3* db, const VaultKey& key) {
  try {
    auto nonce = get_meta(db, "verifier_nonce");
    auto ct = get_meta(db, "verifier_ct");
    if (!nonce || !ct) return false;
    SecretBytes check = decrypt(key, *nonce, *ct);
    return std::equal(check.bytes().begin(), check.bytes().end(), kVerifierConstant.begin(), kVerifierConstant.end());
  } catch (const CommandError&) {
    return false;
  }
}

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

}  // namespace vl::vault
