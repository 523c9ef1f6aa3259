// Creating, unlocking and locking the vault, and its status.
#include "lib/command.hpp"
#include "platform/random.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

#include <openssl/crypto.h>

#include <sys/stat.h>

namespace vl {

namespace {

using namespace vl::vault;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kKdfAlgo = "argon2id";
constexpr const char* kExists = "Vault already exists — unlock it instead";

// A vault exists when its file holds a meta table with a salt row.
bool vault_exists(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  VaultDb db = open_for_use(path);
  try {
    Statement q(db.get(), "SELECT 1 FROM meta WHERE key = 'salt'");
    return q.step();
  } catch (const CommandError&) {
    return false;  // not a database, or no meta table
  }
}

constexpr const char* kReplaced = "The vault file was replaced while it was being opened — unlock it again";

// Puts a newly opened vault into the state, dropping (closing, wiping) whatever it held. The key
// was made from what the file held before the key derivation; an import may have replaced the
// file meanwhile, so the key is tried on the file again under the state's lock, which every
// import takes.
void install(VaultState& state, VaultKey& key, VaultDb conn) {
  UnlockedVault fresh(key, std::move(conn));
  OPENSSL_cleanse(key.data(), key.size());
  std::lock_guard lock(state.mu);
  if (!key_opens_vault(fresh.conn.get(), fresh.key)) throw CommandError(kReplaced);
  state.unlocked.reset();
  state.unlocked.emplace(std::move(fresh));
}

// Wipes a key when the scope ends, whichever way it ends.
struct KeyGuard {
  VaultKey& k;
  ~KeyGuard() { OPENSSL_cleanse(k.data(), k.size()); }
};

void vault_init(App& app, VaultState& state, std::string_view master) {
  if (master.size() < 12) throw CommandError("Master password must be at least 12 characters");
  auto path = vault_db_path(app);
  VaultDb db = open_for_use(path);
  open_schema(db.get());
  // Answered early to spare the key derivation; decided below, under the write lock.
  if (get_meta(db.get(), "salt")) throw CommandError(kExists);

  std::vector<std::uint8_t> salt(16);
  random_bytes(salt);
  KdfCosts costs;  // the defaults
  VaultKey key = derive_key(bytes_of(master), salt, costs);
  KeyGuard guard{key};
  Sealed verifier = encrypt(key, bytes_of(kVerifierConstant));

  // All seven rows or none: a salt without its verifier would leave a vault that can neither be
  // unlocked nor made again. Another creation, in this process or another, may have finished
  // while the key was derived: the salt is looked for again under the write lock, and no row is
  // ever written over.
  WriteTransaction tx(db.get());
  if (get_meta(db.get(), "salt")) throw CommandError(kExists);
  insert_meta(db.get(), "salt", salt);
  insert_meta(db.get(), "verifier_nonce", verifier.nonce);
  insert_meta(db.get(), "verifier_ct", verifier.ct);
  insert_meta(db.get(), "kdf_algo", bytes_of(kKdfAlgo));
  insert_meta(db.get(), "kdf_m_cost", encode_meta_u32(costs.m));
  insert_meta(db.get(), "kdf_t_cost", encode_meta_u32(costs.t));
  insert_meta(db.get(), "kdf_p_cost", encode_meta_u32(costs.p));
  tx.commit();
  install(state, key, std::move(db));
}

void vault_unlock(App& app, VaultState& state, std::string_view master) {
  auto path = vault_db_path(app);
  VaultDb db = open_for_use(path);
  open_schema(db.get());
  auto salt = get_meta(db.get(), "salt");
  if (!salt) throw CommandError("Vault not initialised");
  auto nonce = get_meta(db.get(), "verifier_nonce");
  if (!nonce) throw CommandError("Vault corrupt");
  auto ct = get_meta(db.get(), "verifier_ct");
  if (!ct) throw CommandError("Vault corrupt");
  auto algo = get_meta(db.get(), "kdf_algo");
  if (algo && std::string_view(reinterpret_cast<const char*>(algo->data()), algo->size()) != kKdfAlgo)
    throw CommandError("This vault uses an unsupported key derivation — was it created by a newer version?");
  KdfCosts costs;
  costs.m = meta_u32(db.get(), "kdf_m_cost").value_or(kDefaultMemoryKib);
  costs.t = meta_u32(db.get(), "kdf_t_cost").value_or(kDefaultIterations);
  costs.p = meta_u32(db.get(), "kdf_p_cost").value_or(kDefaultLanes);

  VaultKey key = derive_key(bytes_of(master), *salt, costs);
  KeyGuard guard{key};
  SecretBytes check = decrypt(key, *nonce, *ct);
  if (!std::equal(check.bytes().begin(), check.bytes().end(), kVerifierConstant.begin(), kVerifierConstant.end()))
    throw CommandError("Wrong master password");

  // Vaults made before the costs were recorded: record the ones just used, all four or none, and
  // none over a row that another unlock wrote meanwhile.
  if (!get_meta(db.get(), "kdf_algo")) {
    WriteTransaction tx(db.get());
    insert_meta_if_missing(db.get(), "kdf_algo", bytes_of(kKdfAlgo));
    insert_meta_if_missing(db.get(), "kdf_m_cost", encode_meta_u32(costs.m));
    insert_meta_if_missing(db.get(), "kdf_t_cost", encode_meta_u32(costs.t));
    insert_meta_if_missing(db.get(), "kdf_p_cost", encode_meta_u32(costs.p));
    tx.commit();
  }
  // Backups that earlier builds kept in clear.
  seal_clear_backups(db.get(), key);
  install(state, key, std::move(db));
}

}  // namespace

VL_COMMAND_SYNC(vault_status) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  bool exists = vault_exists(vault_db_path(app));
  bool unlocked;
  {
    std::lock_guard lock(state.mu);
    // A vault whose file another copy of the program replaced is locked from then on.
    if (state.unlocked && !key_opens_vault(state.unlocked->conn.get(), state.unlocked->key)) state.unlocked.reset();
    unlocked = state.unlocked.has_value();
  }
  Json out;
  out["exists"] = exists;
  out["unlocked"] = unlocked;
  return ok(std::move(out));
}

// The key derivation runs on the command's own task and never under the vault's lock, which is
// taken only to install the opened vault.
VL_COMMAND_ASYNC(vault_init) {
  auto& state = inv.state<VaultState>();
  auto master = inv.text("master");
  try {
    vault_init(inv.app(), state, master);
  } catch (const CommandError&) {
    wipe_text(master);
    throw;
  }
  wipe_text(master);
  co_return ok();
}

VL_COMMAND_ASYNC(vault_unlock) {
  auto& state = inv.state<VaultState>();
  auto master = inv.text("master");
  try {
    vault_unlock(inv.app(), state, master);
  } catch (const CommandError&) {
    wipe_text(master);
    throw;
  }
  wipe_text(master);
  co_return ok();
}

VL_COMMAND_SYNC(vault_lock) {
  auto& state = inv.state<VaultState>();
  std::lock_guard lock(state.mu);
  state.unlocked.reset();
  return ok();
}

}  // namespace vl
