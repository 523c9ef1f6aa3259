// Creating, unlocking and locking the vault, and its status.
#include "lib/command.hpp"
#include "platform/random.hpp"
#include "vault/queue.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

#include <openssl/crypto.h>


namespace vl {

namespace {

using namespace vl::vault;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kKdfAlgo = "argon2id";
constexpr const char* kExists = "Vault already exists — unlock it instead";

constexpr const char* kReplaced = "The vault file was replaced while it was being opened — unlock it again";

// Puts a newly opened vault into the state, dropping (closing, wiping) whatever it held. The key
// was made from what the file held before the key derivation; an import may have replaced the
// file meanwhile, so the key is tried on the file again under the state's lock, which every
// import takes.
void install(VaultState& state, VaultKey& key, VaultDb conn) {
  UnlockedVault fresh(key, std::move(conn));
  OPENSSL_cleanse(key.data(), key.size());
  patiently([&] {
    std::lock_guard lock(state.mu);
    if (!key_opens_vault(fresh.conn.get(), fresh.key)) throw CommandError(kReplaced);
    state.unlocked.reset();
    state.unlocked.emplace(std::move(fresh));
  });
}

// Wipes a key when the scope ends, whichever way it ends.
struct KeyGuard {
  VaultKey& k;
  ~KeyGuard() { OPENSSL_cleanse(k.data(), k.size()); }
};

std::string damaged_text(const std::string& reason) { return "The vault file is damaged: " + reason; }

void vault_init(App& app, VaultState& state, std::string_view master) {
  if (master.size() < 12) throw CommandError("Master password must be at least 12 characters");
  auto path = vault_db_path(app);
  // Never over a file that holds a vault, damaged or not.
  auto found = examine_vault_file(path);
  if (found.damage) throw CommandError(damaged_text(*found.damage));
  VaultDb db = open_for_use(path);
  patiently([&] {
    open_schema(db.get());
    // Answered early to spare the key derivation; decided below, under the write lock.
    if (get_meta(db.get(), "salt")) throw CommandError(kExists);
  });

  std::vector<std::uint8_t> salt(16);
  random_bytes(salt);
  KdfCosts costs;  // the defaults
  VaultKey key = derive_key(bytes_of(master), salt, costs);
  KeyGuard guard{key};
  // A new vault binds its saved connections from the start.
  Sealed verifier = encrypt(key, bytes_of(kVerifierConstant), bytes_of(kBoundVerifierAad));

  // All seven rows or none: a salt without its verifier would leave a vault that can neither be
  // unlocked nor made again. Another creation, in this process or another, may have finished
  // while the key was derived: the salt is looked for again under the write lock, and no row is
  // ever written over.
  patiently([&] {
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
  });
  install(state, key, std::move(db));
}

void vault_unlock(App& app, VaultState& state, std::string_view master) {
  auto path = vault_db_path(app);
  VaultDb db = open_for_use(path);
  std::optional<std::vector<std::uint8_t>> salt, nonce, ct;
  KdfCosts costs;
  patiently([&] {
    open_schema(db.get());
    salt = get_meta(db.get(), "salt");
    if (!salt) throw CommandError("Vault not initialised");
    nonce = get_meta(db.get(), "verifier_nonce");
    if (!nonce) throw CommandError("Vault corrupt");
    ct = get_meta(db.get(), "verifier_ct");
    if (!ct) throw CommandError("Vault corrupt");
    auto algo = get_meta(db.get(), "kdf_algo");
    if (algo && std::string_view(reinterpret_cast<const char*>(algo->data()), algo->size()) != kKdfAlgo)
      throw CommandError("This vault uses an unsupported key derivation — was it created by a newer version?");
    costs.m = meta_u32(db.get(), "kdf_m_cost").value_or(kDefaultMemoryKib);
    costs.t = meta_u32(db.get(), "kdf_t_cost").value_or(kDefaultIterations);
    costs.p = meta_u32(db.get(), "kdf_p_cost").value_or(kDefaultLanes);
  });

  VaultKey key = derive_key(bytes_of(master), *salt, costs);
  KeyGuard guard{key};
  {
    // Vaults that bind their records seal the verifier with associated data, earlier ones
    // without; a key that opens neither is the wrong one.
    std::optional<SecretBytes> check;
    try {
      check.emplace(decrypt(key, *nonce, *ct, bytes_of(kBoundVerifierAad)));
    } catch (const CommandError&) {
      check.emplace(decrypt(key, *nonce, *ct));
    }
    if (!std::equal(check->bytes().begin(), check->bytes().end(), kVerifierConstant.begin(), kVerifierConstant.end()))
      throw CommandError("Wrong master password");
  }

  patiently([&] {
    // Vaults made before the costs were recorded: record the ones just used, all four or none,
    // and none over a row that another unlock wrote meanwhile.
    if (!get_meta(db.get(), "kdf_algo")) {
      WriteTransaction tx(db.get());
      insert_meta_if_missing(db.get(), "kdf_algo", bytes_of(kKdfAlgo));
      insert_meta_if_missing(db.get(), "kdf_m_cost", encode_meta_u32(costs.m));
      insert_meta_if_missing(db.get(), "kdf_t_cost", encode_meta_u32(costs.t));
      insert_meta_if_missing(db.get(), "kdf_p_cost", encode_meta_u32(costs.p));
      tx.commit();
    }
    // Backups that earlier builds kept in clear, and saved connections they left unbound.
    seal_clear_backups(db.get(), key);
    bind_legacy_records(db.get(), key);
  });
  install(state, key, std::move(db));
}

// Whether the backup that an import set aside holds a vault that opens as it is.
bool backup_restorable(const std::filesystem::path& vault) {
  auto backup = vault;
  backup.replace_extension("db.bak");
  auto found = examine_vault_file(backup);
  return found.exists && !found.damage;
}

}  // namespace

// Runs on the blocking pool, not in the vault's queue: it never waits for the file, and it
// answers while queued vault work waits for another window.
VL_COMMAND_BLOCKING(vault_status) {
  WipeStackOnExit wipe;  // the key was used
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  auto path = vault_db_path(app);
  auto found = examine_vault_file(path);
  bool unlocked;
  {
    std::lock_guard lock(state.mu);
    // A vault whose file another copy of the program replaced is locked from then on; a file
    // that is busy says nothing about that.
    try {
      if (state.unlocked && !key_opens_vault(state.unlocked->conn.get(), state.unlocked->key)) state.lock_vault();
    } catch (const VaultBusy&) {
    }
    unlocked = state.unlocked.has_value();
  }
  Json out;
  out["exists"] = found.exists;
  out["unlocked"] = unlocked;
  out["damaged"] = found.damage ? Json(*found.damage) : Json(nullptr);
  out["backupRestorable"] = found.damage.has_value() && backup_restorable(path);
  return ok(std::move(out));
}

// The key derivation and the file work run in the vault's queue, never under the vault's lock,
// which is taken only to install the opened vault.
VL_COMMAND_ASYNC(vault_init) {
  WipeStackOnExit wipe_stack;  // what reading the secret left on this thread, at the end
  auto& state = inv.state<VaultState>();
  auto master = inv.secret_text("master");
  WipeOnExit wipe{master};
  auto& app = inv.app();
  co_return co_await in_vault_queue(app, state, [&] {
    vault_init(app, state, master);
    return ok();
  });
}

VL_COMMAND_ASYNC(vault_unlock) {
  WipeStackOnExit wipe_stack;  // what reading the secret left on this thread, at the end
  auto& state = inv.state<VaultState>();
  auto master = inv.secret_text("master");
  WipeOnExit wipe{master};
  auto& app = inv.app();
  co_return co_await in_vault_queue(app, state, [&] {
    vault_unlock(app, state, master);
    return ok();
  });
}

// On the blocking pool: the lock is only ever held for short steps, but never on the
// dispatcher's thread.
VL_COMMAND_BLOCKING(vault_lock) {
  WipeStackOnExit wipe;
  auto& state = inv.state<VaultState>();
  std::lock_guard lock(state.mu);
  state.lock_vault();
  return ok();
}

}  // namespace vl
