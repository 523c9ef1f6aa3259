// Saved connections and configuration backups; the loader that terminals and backups use.
#include "lib/command.hpp"
#include "platform/random.hpp"
#include "vault/queue.hpp"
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
// from then on: its key does not belong to the file. A busy file throws VaultBusy.
UnlockedVault& require_unlocked(VaultState& state) {
  if (!state.unlocked) throw CommandError(kLocked);
  if (!key_opens_vault(state.unlocked->conn.get(), state.unlocked->key)) {
    state.lock_vault();
    throw CommandError(kLocked);
  }
  return *state.unlocked;
}

// Runs a read of the unlocked vault under the state's lock; a busy file is waited for outside it,
// or, where the caller may not wait, answered at once with VaultBusy.
template <class Read>
auto read_vault(VaultState& state, Read&& read, bool wait_for_busy_file = true) {
  auto once = [&] {
    std::lock_guard lock(state.mu);
    return read(require_unlocked(state));
  };
  return wait_for_busy_file ? patiently(once) : once();
}

// Runs a change of the unlocked vault in one write transaction that first checks, under the
// file's write lock, that the key still belongs to the file: nothing is ever sealed with the key
// of a vault that was replaced. A busy file is waited for outside the state's lock.
template <class Change>
Outcome change_vault(VaultState& state, Change&& change) {
  return patiently([&] {
    std::lock_guard lock(state.mu);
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
    state.lock_vault();
    throw CommandError(kLocked);
  });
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

constexpr const char* kConnectionColumns =
    "name, protocol, host, port, username, auth_kind, secret_nonce, secret_ct, key_pass_nonce, key_pass_ct, "
    "record_nonce, record_tag";

// A row read with kConnectionColumns from column 0.
struct StoredConnection {
  ConnectionFields fields;
  std::optional<std::vector<std::uint8_t>> record_nonce, record_tag;
};

StoredConnection read_connection(const Statement& st, const std::string& id) {
  StoredConnection row;
  auto& f = row.fields;
  f.id = id;
  f.name = st.text(0);
  f.protocol = st.text(1);
  f.host = st.text(2);
  f.port = st.integer(3);
  f.username = st.text(4);
  f.auth_kind = st.text(5);
  f.secret_nonce = st.opt_blob(6);
  f.secret_ct = st.opt_blob(7);
  f.key_pass_nonce = st.opt_blob(8);
  f.key_pass_ct = st.opt_blob(9);
  row.record_nonce = st.opt_blob(10);
  row.record_tag = st.opt_blob(11);
  return row;
}

bool intact(const UnlockedVault& vault, const StoredConnection& row) {
  return record_intact(vault.key, row.fields, row.record_nonce, row.record_tag);
}

}  // namespace

VaultResult<SavedConnection> get_connection_with_secrets(VaultState& state, const std::string& id,
                                                         bool wait_for_busy_file) {
  WipeStackOnExit wipe;  // the key was used and the secrets opened
  try {
    return read_vault(state, [&](UnlockedVault& vault) -> VaultResult<SavedConnection> {
      Statement st(vault.conn.get(), std::string("SELECT ") + kConnectionColumns + " FROM connections WHERE id = ?1");
      st.bind(1, id);
      if (!st.step()) return VaultResult<SavedConnection>::failure("Connection not found");
      auto row = read_connection(st, id);
      // Nothing of a row that does not open is used: its host may be someone else's.
      if (!intact(vault, row)) return VaultResult<SavedConnection>::failure(kRecordChanged);
      auto& f = row.fields;
      if (f.port < 0 || f.port > 65535)
        throw CommandError("Integral value out of range at index 2: " + std::to_string(f.port));
      SavedConnection c;
      c.protocol = f.protocol;
      c.host = f.host;
      c.port = static_cast<std::uint16_t>(f.port);
      c.username = f.username;
      c.auth_kind = f.auth_kind;
      try {
        c.secret = decrypt_optional(vault.key, f.secret_nonce, f.secret_ct);
        c.key_passphrase = decrypt_optional(vault.key, f.key_pass_nonce, f.key_pass_ct);
      } catch (const VaultBusy&) {
        throw;
      } catch (const CommandError&) {
        // The key is proven: a value that does not open is damaged.
        return VaultResult<SavedConnection>::failure(kRecordChanged);
      }
      return c;
    }, wait_for_busy_file);
  } catch (const CommandError& e) {
    return VaultResult<SavedConnection>::failure(e.what());
  }
}

namespace {

Outcome save_connection(VaultState& state, const ConnectionInput& in, const std::optional<std::string>& secret,
                        const std::optional<std::string>& key_passphrase) {
  // A connection is made to the port it names; port 0 is no port to connect to.
  if (in.port == 0) return fail("Port must be 1\u2013" "65535: 0");
  return change_vault(state, [&](UnlockedVault& vault) {
    std::string id = in.id ? *in.id : new_connection_id();
    ConnectionFields f;
    f.id = id;
    f.name = in.name;
    f.protocol = in.protocol;
    f.host = in.host;
    f.port = in.port;
    f.username = in.username;
    f.auth_kind = in.auth_kind;
    auto sealed_secret = encrypt_optional(vault.key, secret);
    auto sealed_pass = encrypt_optional(vault.key, key_passphrase);
    // An edit without a new secret keeps the stored one, bound to the new fields; only a stored
    // value whose row still opens may be kept.
    Statement old(vault.conn.get(), std::string("SELECT ") + kConnectionColumns + " FROM connections WHERE id = ?1");
    old.bind(1, id);
    if (old.step()) {
      auto was = read_connection(old, id);
      bool keeps = (!sealed_secret && was.fields.secret_ct) || (!sealed_pass && was.fields.key_pass_ct);
      if (keeps && !intact(vault, was)) throw CommandError(kRecordChanged);
      f.secret_nonce = std::move(was.fields.secret_nonce);
      f.secret_ct = std::move(was.fields.secret_ct);
      f.key_pass_nonce = std::move(was.fields.key_pass_nonce);
      f.key_pass_ct = std::move(was.fields.key_pass_ct);
    }
    if (sealed_secret) {
      f.secret_nonce = sealed_secret->nonce;
      f.secret_ct = sealed_secret->ct;
    }
    if (sealed_pass) {
      f.key_pass_nonce = sealed_pass->nonce;
      f.key_pass_ct = sealed_pass->ct;
    }
    Sealed tag = bind_record(vault.key, f);
    Statement st(vault.conn.get(),
                 "INSERT INTO connections (id, name, protocol, host, port, username, auth_kind, secret_nonce, "
                 "secret_ct, key_pass_nonce, key_pass_ct, updated_at, record_nonce, record_tag) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                 "ON CONFLICT(id) DO UPDATE SET name = ?2, protocol = ?3, host = ?4, port = ?5, username = ?6, "
                 "auth_kind = ?7, secret_nonce = ?8, secret_ct = ?9, key_pass_nonce = ?10, key_pass_ct = ?11, "
                 "updated_at = ?12, record_nonce = ?13, record_tag = ?14");
    st.bind(1, id).bind(2, in.name).bind(3, in.protocol).bind(4, in.host).bind(5, std::int64_t{in.port});
    st.bind(6, in.username).bind(7, in.auth_kind);
    st.bind_blob(8, f.secret_nonce).bind_blob(9, f.secret_ct);
    st.bind_blob(10, f.key_pass_nonce).bind_blob(11, f.key_pass_ct);
    st.bind(12, unix_now());
    st.bind_blob(13, tag.nonce).bind_blob(14, tag.ct);
    st.run();
    return ok(id);
  });
}

}  // namespace

// The vault commands below run in the vault's queue, off the dispatcher's thread: a file that
// another copy of the program keeps busy delays them alone.

VL_COMMAND_ASYNC(save_connection) {
  WipeStackOnExit wipe_stack;  // what reading the secret left on this thread, at the end
  auto& state = inv.state<VaultState>();
  auto input = inv.arg<ConnectionInput>("connection");
  auto secret = inv.opt_secret_text("secret");
  WipeOnExit wipe_secret{secret};
  auto key_passphrase = inv.opt_secret_text("keyPassphrase");
  WipeOnExit wipe_passphrase{key_passphrase};
  co_return co_await in_vault_queue(inv.app(), state,
                                    [&] { return save_connection(state, input, secret, key_passphrase); });
}

VL_COMMAND_ASYNC(list_connections) {
  auto& state = inv.state<VaultState>();
  co_return co_await in_vault_queue(inv.app(), state, [&] {
    return read_vault(state, [&](UnlockedVault& vault) {
      Statement st(vault.conn.get(),
                   "SELECT id, name, protocol, host, port, username, auth_kind, secret_ct, updated_at "
                   "FROM connections ORDER BY name COLLATE NOCASE");
      Json list = Json::array();
      while (st.step()) {
        auto port = st.integer(4);
        if (port < 0 || port > 65535)
          throw CommandError("Integral value out of range at index 4: " + std::to_string(port));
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
    });
  });
}

VL_COMMAND_ASYNC(delete_connection) {
  auto& state = inv.state<VaultState>();
  auto id = inv.text("id");
  co_return co_await in_vault_queue(inv.app(), state, [&] {
    return change_vault(state, [&](UnlockedVault& vault) {
      Statement(vault.conn.get(), "DELETE FROM connections WHERE id = ?1").bind(1, id).run();
      return ok();
    });
  });
}

namespace {

// A configuration holds the device's secrets (enable secrets, communities, keys): it is sealed like
// the connection secrets, and `config_text` stays empty.
Outcome save_backup(VaultState& state, const std::string& connection_id, const std::string& config_text) {
  return change_vault(state, [&](UnlockedVault& vault) {
    auto id = new_backup_id();
    // Sealed from the text itself: an optional made from it would be a copy that is never wiped.
    std::optional<Sealed> sealed;
    if (!config_text.empty())
      sealed = encrypt(vault.key, std::span(reinterpret_cast<const std::uint8_t*>(config_text.data()), config_text.size()));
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

VL_COMMAND_ASYNC(save_backup) {
  WipeStackOnExit wipe_stack;  // what reading the secret left on this thread, at the end
  auto& state = inv.state<VaultState>();
  auto connection_id = inv.text("connectionId");
  auto config_text = inv.secret_text("configText");
  WipeOnExit wipe{config_text};
  co_return co_await in_vault_queue(inv.app(), state, [&] { return save_backup(state, connection_id, config_text); });
}

VL_COMMAND_ASYNC(list_backups) {
  WipeStackOnExit wipe_stack;  // what reading the secret left on this thread, at the end
  auto& state = inv.state<VaultState>();
  auto connection_id = inv.text("connectionId");
  co_return co_await in_vault_queue(inv.app(), state, [&] {
    return read_vault(state, [&](UnlockedVault& vault) {
      Statement st(vault.conn.get(),
                   "SELECT id, connection_id, config_text, created_at, config_nonce, config_ct FROM backups "
                   "WHERE connection_id = ? ORDER BY created_at DESC");
      st.bind(1, connection_id);
      Json list = Json::array();
      while (st.step()) {
        // Room for every member first: a growing object copies its members, and the copy of an
        // opened configuration left behind would never be wiped.
        Json row = Json::object();
        row.get_ref<Json::object_t&>().reserve(5);
        row["id"] = st.text(0);
        row["connectionId"] = st.text(1);
        // Sealed, or (until the next unlock seals it) in clear as an earlier build stored it. The
        // key is proven, so a sealed text that does not open is damaged; the row says so and the
        // others are listed all the same.
        std::optional<std::string> opened;
        bool damaged = false;
        try {
          opened = decrypt_optional(vault.key, st.opt_blob(4), st.opt_blob(5));
        } catch (const VaultBusy&) {
          throw;
        } catch (const CommandError&) {
          damaged = true;
        }
        row["configText"] = opened ? std::move(*opened) : damaged ? std::string() : st.text(2);
        row["createdAt"] = st.integer(3);
        if (damaged) row["damaged"] = true;
        list.push_back(std::move(row));
      }
      return ok(std::move(list));
    });
  });
}

VL_COMMAND_ASYNC(delete_backup) {
  auto& state = inv.state<VaultState>();
  auto id = inv.text("id");
  co_return co_await in_vault_queue(inv.app(), state, [&] {
    return change_vault(state, [&](UnlockedVault& vault) {
      Statement(vault.conn.get(), "DELETE FROM backups WHERE id = ?").bind(1, id).run();
      return ok();
    });
  });
}

}  // namespace vl
