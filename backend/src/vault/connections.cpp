// Saved connections and configuration backups; the loader that terminals and backups use.
#include "lib/command.hpp"
#include "platform/random.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"


namespace vl {

namespace {

using namespace vl::vault;

constexpr const char* kLocked = "Vault is locked";

struct ConnectionInput {
  static constexpr const char* kTypeName = "ConnectionInput";
  std::optional<std::string> id;
  std::string name, protocol, host;
  std::uint16_t port = 0;
  std::string username, auth_kind;

  static ConnectionInput from_json(RecordReader& r) {
    ConnectionInput c;
    c.id = r.opt<std::string>("id");
    c.name = r.req<std::string>("name");
    c.protocol = r.req<std::string>("protocol");
    c.host = r.req<std::string>("host", TextUse::Host);
    c.port = r.req<std::uint16_t>("port");
    c.username = r.req<std::string>("username");
    c.auth_kind = r.req<std::string>("authKind");
    return c;
  }
};

// The unlocked vault, or "Vault is locked"; the caller holds the state's lock. A vault whose file
// was replaced behind its connection (another copy of the program imported a vault) is locked
// from then on: its key does not belong to the file.
UnlockedVault& require_unlocked(VaultState& state) {
  if (!state.unlocked) throw CommandError(kLocked);
  if (!key_opens_vault(state.unlocked->conn.get(), state.unlocked->key)) {
    state.unlocked.reset();
    throw CommandError(kLocked);
  }
  return *state.unlocked;
}

// Runs a change of the unlocked vault in one write transaction that first checks, under the
// file's write lock, that the key still belongs to the file: nothing is ever sealed with the key
// of a vault that was replaced. The caller holds the state's lock.
template <class Change>
Outcome change_vault(VaultState& state, Change&& change) {
  if (!state.unlocked) throw CommandError(kLocked);
  {
    auto& vault = *state.unlocked;
    WriteTransaction tx(vault.conn.get());
    if (key_opens_vault(vault.conn.get(), vault.key)) {
      Outcome out = change(vault);
      tx.commit();
      return out;
    }
  }
  state.unlocked.reset();
  throw CommandError(kLocked);
}

std::string new_connection_id() {
  std::uint8_t raw[16];
  random_bytes(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (auto b : raw) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string new_backup_id() {
  return std::to_string(random_value<std::uint32_t>());
}

std::optional<std::vector<std::uint8_t>> nonce_of(const std::optional<Sealed>& s) {
  return s ? std::optional(s->nonce) : std::nullopt;
}
std::optional<std::vector<std::uint8_t>> ct_of(const std::optional<Sealed>& s) {
  return s ? std::optional(s->ct) : std::nullopt;
}

}  // namespace

VaultResult<SavedConnection> get_connection_with_secrets(VaultState& state, const std::string& id) {
  try {
    std::lock_guard lock(state.mu);
    auto& vault = require_unlocked(state);
    Statement st(vault.conn.get(),
                 "SELECT protocol, host, port, username, auth_kind, secret_nonce, secret_ct, key_pass_nonce, key_pass_ct "
                 "FROM connections WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) return VaultResult<SavedConnection>::failure("Connection not found");
    SavedConnection c;
    c.protocol = st.text(0);
    c.host = st.text(1);
    auto port = st.integer(2);
    if (port < 0 || port > 65535)
      throw CommandError("Integral value out of range at index 2: " + std::to_string(port));
    c.port = static_cast<std::uint16_t>(port);
    c.username = st.text(3);
    c.auth_kind = st.text(4);
    c.secret = decrypt_optional(vault.key, st.opt_blob(5), st.opt_blob(6));
    c.key_passphrase = decrypt_optional(vault.key, st.opt_blob(7), st.opt_blob(8));
    return c;
  } catch (const CommandError& e) {
    return VaultResult<SavedConnection>::failure(e.what());
  }
}

namespace {

Outcome save_connection(VaultState& state, const ConnectionInput& in, const std::optional<std::string>& secret,
                        const std::optional<std::string>& key_passphrase) {
  std::lock_guard lock(state.mu);
  return change_vault(state, [&](UnlockedVault& vault) {
    std::string id = in.id ? *in.id : new_connection_id();
    auto sealed_secret = encrypt_optional(vault.key, secret);
    auto sealed_pass = encrypt_optional(vault.key, key_passphrase);
    Statement st(vault.conn.get(),
                 "INSERT INTO connections (id, name, protocol, host, port, username, auth_kind, secret_nonce, "
                 "secret_ct, key_pass_nonce, key_pass_ct, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
                 "ON CONFLICT(id) DO UPDATE SET name = ?2, protocol = ?3, host = ?4, port = ?5, username = ?6, "
                 "auth_kind = ?7, secret_nonce = COALESCE(?8, secret_nonce), secret_ct = COALESCE(?9, secret_ct), "
                 "key_pass_nonce = COALESCE(?10, key_pass_nonce), key_pass_ct = COALESCE(?11, key_pass_ct), "
                 "updated_at = ?12");
    st.bind(1, id).bind(2, in.name).bind(3, in.protocol).bind(4, in.host).bind(5, std::int64_t{in.port});
    st.bind(6, in.username).bind(7, in.auth_kind);
    st.bind_blob(8, nonce_of(sealed_secret)).bind_blob(9, ct_of(sealed_secret));
    st.bind_blob(10, nonce_of(sealed_pass)).bind_blob(11, ct_of(sealed_pass));
    st.bind(12, unix_now());
    st.run();
    return ok(id);
  });
}

}  // namespace

VL_COMMAND_SYNC(save_connection) {
  auto& state = inv.state<VaultState>();
  auto input = inv.arg<ConnectionInput>("connection");
  auto secret = inv.opt_text("secret");
  auto key_passphrase = inv.opt_text("keyPassphrase");
  auto out = save_connection(state, input, secret, key_passphrase);
  if (secret) wipe_text(*secret);
  if (key_passphrase) wipe_text(*key_passphrase);
  return out;
}

VL_COMMAND_SYNC(list_connections) {
  auto& state = inv.state<VaultState>();
  std::lock_guard lock(state.mu);
  auto& vault = require_unlocked(state);
  Statement st(vault.conn.get(),
               "SELECT id, name, protocol, host, port, username, auth_kind, secret_ct, updated_at "
               "FROM connections ORDER BY name COLLATE NOCASE");
  Json list = Json::array();
  while (st.step()) {
    auto port = st.integer(4);
    if (port < 0 || port > 65535) throw CommandError("Integral value out of range at index 4: " + std::to_string(port));
    Json row;
    row["id"] = st.text(0);
    row["name"] = st.text(1);
    row["protocol"] = st.text(2);
    row["host"] = st.text(3);
    row["port"] = port;
    row["username"] = st.text(5);
    row["authKind"] = st.text(6);
    row["hasSecret"] = !st.is_null(7);
    row["updatedAt"] = st.integer(8);
    list.push_back(std::move(row));
  }
  return ok(std::move(list));
}

VL_COMMAND_SYNC(delete_connection) {
  auto& state = inv.state<VaultState>();
  auto id = inv.text("id");
  std::lock_guard lock(state.mu);
  return change_vault(state, [&](UnlockedVault& vault) {
    Statement(vault.conn.get(), "DELETE FROM connections WHERE id = ?1").bind(1, id).run();
    return ok();
  });
}

namespace {

// A configuration holds the device's secrets (enable secrets, communities, keys): it is sealed like
// the connection secrets, and `config_text` stays empty.
Outcome save_backup(VaultState& state, const std::string& connection_id, const std::string& config_text) {
  std::lock_guard lock(state.mu);
  return change_vault(state, [&](UnlockedVault& vault) {
    auto id = new_backup_id();
    auto sealed = encrypt_optional(vault.key, config_text);
    Statement st(vault.conn.get(),
                 "INSERT INTO backups (id, connection_id, config_text, created_at, config_nonce, config_ct) "
                 "VALUES (?, ?, '', ?, ?, ?)");
    st.bind(1, id).bind(2, connection_id).bind(3, unix_now());
    st.bind_blob(4, nonce_of(sealed)).bind_blob(5, ct_of(sealed));
    st.run();
    return ok(id);
  });
}

}  // namespace

VL_COMMAND_SYNC(save_backup) {
  auto& state = inv.state<VaultState>();
  auto connection_id = inv.text("connectionId");
  auto config_text = inv.text("configText");
  try {
    auto out = save_backup(state, connection_id, config_text);
    wipe_text(config_text);
    return out;
  } catch (const CommandError&) {
    wipe_text(config_text);
    throw;
  }
}

VL_COMMAND_SYNC(list_backups) {
  auto& state = inv.state<VaultState>();
  auto connection_id = inv.text("connectionId");
  std::lock_guard lock(state.mu);
  auto& vault = require_unlocked(state);
  Statement st(vault.conn.get(),
               "SELECT id, connection_id, config_text, created_at, config_nonce, config_ct FROM backups "
               "WHERE connection_id = ? ORDER BY created_at DESC");
  st.bind(1, connection_id);
  Json list = Json::array();
  while (st.step()) {
    Json row;
    row["id"] = st.text(0);
    row["connectionId"] = st.text(1);
    // Sealed, or (until the next unlock seals it) in clear as an earlier build stored it.
    auto opened = decrypt_optional(vault.key, st.opt_blob(4), st.opt_blob(5));
    row["configText"] = opened ? std::move(*opened) : st.text(2);
    row["createdAt"] = st.integer(3);
    list.push_back(std::move(row));
  }
  return ok(std::move(list));
}

VL_COMMAND_SYNC(delete_backup) {
  auto& state = inv.state<VaultState>();
  auto id = inv.text("id");
  std::lock_guard lock(state.mu);
  return change_vault(state, [&](UnlockedVault& vault) {
    Statement(vault.conn.get(), "DELETE FROM backups WHERE id = ?").bind(1, id).run();
    return ok();
  });
}

}  // namespace vl
