#include "vault/store.hpp"

#include "lib/fatal.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "vault/vault.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

namespace vl::vault {

[[gnu::noinline]] void wipe_stack_below() noexcept {
  unsigned char below[64 * 1024];
  OPENSSL_cleanse(below, sizeof below);
  asm volatile("" : : "r"(below) : "memory");
}

}  // namespace vl::vault

namespace vl {

void forbid_memory_dumps() noexcept { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

SecureKey::SecureKey(const VaultKey& k) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* p = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Both are best effort: an exhausted lock limit leaves the key swappable, nothing worse.
  ::madvise(p, page, MADV_DONTDUMP);
  ::mlock(p, page);
  p_ = new (p) VaultKey(k);
}

SecureKey& SecureKey::operator=(SecureKey&& o) noexcept {
  if (this != &o) {
    release();
    p_ = o.p_;
    o.p_ = nullptr;
  }
  return *this;
}

void SecureKey::release() noexcept {
  if (!p_) return;
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  OPENSSL_cleanse(p_->data(), p_->size());
  ::munlock(p_, page);
  ::munmap(p_, page);
  p_ = nullptr;
}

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

void throw_db_error(sqlite3* db) {
  int code = db ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
  if (code == SQLITE_BUSY) throw VaultBusy();
  throw DbError(code, db_error(db));
}

void pause_for_busy_file() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

bool holds_one_stray_byte(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 1;
}

// Connections never wait inside SQLite (no busy time-out): see `patiently`.
VaultDb open_for_use(const std::filesystem::path& path) {
  // What SQLite would take for an empty database and write its tables over.
  if (holds_one_stray_byte(path)) throw DbError(SQLITE_NOTADB, kNotADatabase);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  VaultDb db(raw);
  if (rc != SQLITE_OK) throw CommandError(db_error(raw));
  ::chmod(path.c_str(), 0600);
  return db;
}

VaultDb open_read_only(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  VaultDb db(raw);
  if (rc != SQLITE_OK) return nullptr;
  return db;
}

std::optional<std::string> structural_damage(sqlite3* db, std::string_view schema) {
  Statement st(db, "PRAGMA " + std::string(schema) + ".quick_check(1)");
  if (!st.step()) return "the database check gave no answer";
  auto first = st.text(0);
  if (first == "ok") return std::nullopt;
  return first;
}

FileCondition examine_vault_file(const std::filesystem::path& path) {
  FileCondition out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    out.exists = true;
    out.damage = std::error_code(errno, std::generic_category()).message();
    return out;
  }
  if (st.st_size == 0) return out;  // what an interrupted first open leaves: no vault yet
  if (holds_one_stray_byte(path)) {
    out.exists = true;
    out.damage = kNotADatabase;
    return out;
  }
  VaultDb db = open_read_only(path);
  if (!db) {
    out.exists = true;
    out.damage = "the file cannot be opened";
    return out;
  }
  // A write cut short (the program killed, the power gone) leaves the file half written beside
  // its journal, which a read-only connection cannot play back. The file is not damaged: a
  // connection that may write puts it back as it was before the write, and is asked instead.
  auto undo_cut_write = [&] {
    if (sqlite3_extended_errcode(db.get()) != SQLITE_READONLY_ROLLBACK) return false;
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    db = VaultDb(raw);
    return true;
  };
  for (bool again = true;; again = false) {
    try {
      // A file that is a database without our tables (an unlock before any vault existed) holds
      // no vault and may be made into one.
      bool has_meta = Statement(db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'").step();
      if (has_meta) {
        Statement q(db.get(), "SELECT 1 FROM meta WHERE key = 'salt'");
        out.exists = q.step();
      }
      if (auto fault = structural_damage(db.get())) {
        out.exists = true;
        out.damage = std::move(fault);
      }
      return out;
    } catch (const VaultBusy&) {
      out.exists = true;  // another window is writing it
      out.damage.reset();
      return out;
    } catch (const CommandError& e) {
      if (again && undo_cut_write()) continue;
      out.exists = true;
      out.damage = e.what();
      return out;
    }
  }
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) throw_db_error(db);
}

void Statement::check(int rc) {
  if (rc != SQLITE_OK) throw_db_error(db_);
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
  throw_db_error(db_);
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
      " updated_at INTEGER NOT NULL, record_nonce BLOB, record_tag BLOB)",
      "CREATE TABLE IF NOT EXISTS " + in + "backups ("
      " id TEXT PRIMARY KEY, connection_id TEXT NOT NULL, config_text TEXT NOT NULL,"
      " created_at INTEGER NOT NULL, config_nonce BLOB, config_ct BLOB)",
  };
  for (const auto& sql : tables) exec(db, sql);
  // Vaults made before the key passphrase was kept, or before backups were sealed, lack these
  // columns; on newer ones each fails as a duplicate, which is expected.
  for (auto column : {"connections ADD COLUMN key_pass_nonce BLOB", "connections ADD COLUMN key_pass_ct BLOB",
                      "backups ADD COLUMN config_nonce BLOB", "backups ADD COLUMN config_ct BLOB",
                      "connections ADD COLUMN record_nonce BLOB", "connections ADD COLUMN record_tag BLOB"}) {
    try {
      exec(db, "ALTER TABLE " + in + column);
    } catch (const VaultBusy&) {
      throw;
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

Sealed encrypt(const VaultKey& key, std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
  if (plaintext.size() > (1ull << 36) || plaintext.size() > INT_MAX - 16 || aad.size() > INT_MAX)
    throw CommandError("encryption failed");
  Sealed out;
  out.nonce.resize(kNonceLen);
  random_bytes(out.nonce);
  out.ct.resize(plaintext.size() + kTagLen);
  CipherCtx ctx;
  int len = 0, fin = 0, aad_len = 0;
  bool ok = ctx.p && EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), out.nonce.data()) == 1 &&
            (aad.empty() ||
             EVP_EncryptUpdate(ctx.p, nullptr, &aad_len, aad.data(), static_cast<int>(aad.size())) == 1) &&
            EVP_EncryptUpdate(ctx.p, out.ct.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.p, out.ct.data() + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTagLen, out.ct.data() + plaintext.size()) == 1;
  if (!ok) throw CommandError("encryption failed");
  return out;
}

SecretBytes decrypt(const VaultKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ct,
                    std::span<const std::uint8_t> aad) {
  static const char* kFailed = "decryption failed (wrong master password?)";
  if (nonce.size() != kNonceLen || ct.size() < kTagLen || ct.size() > INT_MAX || aad.size() > INT_MAX)
    throw CommandError(kFailed);
  std::size_t body = ct.size() - kTagLen;
  SecretBytes plain(std::vector<std::uint8_t>(body + 1));  // +1: never a zero-length output buffer
  std::vector<std::uint8_t> tag(ct.end() - kTagLen, ct.end());
  CipherCtx ctx;
  int len = 0, fin = 0, aad_len = 0;
  bool ok = ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            (aad.empty() ||
             EVP_DecryptUpdate(ctx.p, nullptr, &aad_len, aad.data(), static_cast<int>(aad.size())) == 1) &&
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
  std::optional<std::string> out;
  if (!nonce || !ct) return out;
  SecretBytes plain = decrypt(key, *nonce, *ct);
  std::string_view view(reinterpret_cast<const char*>(plain.bytes().data()), plain.bytes().size());
  // Always on the heap: a short text in a string's inline buffer is copied, not handed over, when
  // the string moves, and the copy left behind is never wiped.
  out.emplace();
  if (utf8_valid(view)) {
    out->reserve(std::max<std::size_t>(view.size(), 32));
    out->assign(view);
  } else {
    std::string lossy = utf8_lossy(view);
    out->reserve(std::max<std::size_t>(lossy.size(), 32));
    out->assign(lossy);
    wipe_text(lossy);
  }
  return out;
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

namespace {
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool opens_as_verifier(const VaultKey& key, const std::vector<std::uint8_t>& nonce,
                       const std::vector<std::uint8_t>& ct, std::span<const std::uint8_t> aad) {
  try {
    SecretBytes check = decrypt(key, nonce, ct, aad);
    return std::equal(check.bytes().begin(), check.bytes().end(), kVerifierConstant.begin(), kVerifierConstant.end());
  } catch (const CommandError&) {
    return false;
  }
}
}  // namespace

Verifier open_verifier(sqlite3* db, const VaultKey& key) {
  try {
    auto nonce = get_meta(db, "verifier_nonce");
    auto ct = get_meta(db, "verifier_ct");
    if (!nonce || !ct) return Verifier::Wrong;
    if (opens_as_verifier(key, *nonce, *ct, bytes_of(kBoundVerifierAad))) return Verifier::Bound;
    if (opens_as_verifier(key, *nonce, *ct, {})) return Verifier::Legacy;
    return Verifier::Wrong;
  } catch (const VaultBusy&) {
    throw;
  } catch (const CommandError&) {
    return Verifier::Wrong;
  }
}

bool key_opens_vault(sqlite3* db, const VaultKey& key) { return open_verifier(db, key) != Verifier::Wrong; }

namespace {
void put_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  auto n = static_cast<std::uint64_t>(bytes.size());
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void put_optional(std::vector<std::uint8_t>& out, const std::optional<std::vector<std::uint8_t>>& b) {
  out.push_back(b ? 1 : 0);
  if (b) put_field(out, *b);
}
}  // namespace

std::vector<std::uint8_t> record_binding(const ConnectionFields& f) {
  // Every field with its length, so that no two different rows give the same bytes.
  std::vector<std::uint8_t> out;
  put_field(out, bytes_of("vorlinde saved connection"));
  for (const std::string* text : {&f.id, &f.name, &f.protocol, &f.host}) put_field(out, bytes_of(*text));
  put_field(out, bytes_of(std::to_string(f.port)));
  put_field(out, bytes_of(f.username));
  put_field(out, bytes_of(f.auth_kind));
  put_optional(out, f.secret_nonce);
  put_optional(out, f.secret_ct);
  put_optional(out, f.key_pass_nonce);
  put_optional(out, f.key_pass_ct);
  return out;
}

Sealed bind_record(const VaultKey& key, const ConnectionFields& f) { return encrypt(key, {}, record_binding(f)); }

bool record_intact(const VaultKey& key, const ConnectionFields& f, const std::optional<std::vector<std::uint8_t>>& nonce,
                   const std::optional<std::vector<std::uint8_t>>& tag) {
  if (!nonce || !tag) return false;
  try {
    decrypt(key, *nonce, *tag, record_binding(f));
    return true;
  } catch (const CommandError&) {
    return false;
  }
}

void bind_legacy_records(sqlite3* db, const VaultKey& key) {
  if (open_verifier(db, key) != Verifier::Legacy) return;
  WriteTransaction tx(db);
  // Read again under the write lock: another unlock may have bound them meanwhile.
  if (open_verifier(db, key) != Verifier::Legacy) return;
  std::vector<ConnectionFields> rows;
  for (Statement st(db,
                    "SELECT id, name, protocol, host, port, username, auth_kind, secret_nonce, secret_ct, "
                    "key_pass_nonce, key_pass_ct FROM connections");
       st.step();) {
    ConnectionFields f;
    f.id = st.text(0);
    f.name = st.text(1);
    f.protocol = st.text(2);
    f.host = st.text(3);
    f.port = st.integer(4);
    f.username = st.text(5);
    f.auth_kind = st.text(6);
    f.secret_nonce = st.opt_blob(7);
    f.secret_ct = st.opt_blob(8);
    f.key_pass_nonce = st.opt_blob(9);
    f.key_pass_ct = st.opt_blob(10);
    rows.push_back(std::move(f));
  }
  for (const auto& f : rows) {
    Sealed tag = bind_record(key, f);
    Statement st(db, "UPDATE connections SET record_nonce = ?2, record_tag = ?3 WHERE id = ?1");
    st.bind(1, f.id).bind_blob(2, tag.nonce).bind_blob(3, tag.ct);
    st.run();
  }
  Sealed verifier = encrypt(key, bytes_of(kVerifierConstant), bytes_of(kBoundVerifierAad));
  Statement st(db, "UPDATE meta SET value = CASE key WHEN 'verifier_nonce' THEN ?1 ELSE ?2 END "
                   "WHERE key IN ('verifier_nonce', 'verifier_ct')");
  st.bind_blob(1, verifier.nonce).bind_blob(2, verifier.ct);
  st.run();
  tx.commit();
}

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

}  // namespace vl::vault
