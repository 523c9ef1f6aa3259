// Saved connections, configuration backups and the loader with opened secrets.
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "support/terminal_peers.hpp"
#include "support/vault_support.hpp"
#include "vault/vault.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <tuple>

namespace vl::test {
namespace {

Json conn(const std::string& name, const std::string& host = "10.0.0.1", const std::string& auth = "password") {
  return {{"name", name}, {"protocol", "ssh"}, {"host", host}, {"port", 22}, {"username", "admin"}, {"authKind", auth}};
}

std::string save(TestApp& t, Json args) {
  auto r = t.call("save_connection", std::move(args));
  EXPECT_TRUE(r.ok()) << r.error_text();
  return r.ok() ? r.json().get<std::string>() : "";
}

SavedConnection load(TestApp& t, const std::string& id) {
  auto r = get_connection_with_secrets(t.app().state<VaultState>(), id);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : SavedConnection{};
}

TEST(VaultConnections, LockedVaultAnswersLockedAndWritesNothing) {
  TestApp t;
  init_vault(t);
  auto id = save(t, {{"connection", conn("keep")}, {"secret", "pw"}});
  ASSERT_TRUE(t.call("save_backup", {{"connectionId", id}, {"configText", "hostname r1"}}).ok());
  ASSERT_TRUE(t.call("vault_lock").ok());
  auto before = read_file(vault_file(t));

  std::pair<const char*, Json> calls[] = {
      {"save_connection", {{"connection", conn("new")}}},
      {"list_connections", Json::object()},
      {"delete_connection", {{"id", id}}},
      {"save_backup", {{"connectionId", id}, {"configText", "x"}}},
      {"list_backups", {{"connectionId", id}}},
      {"delete_backup", {{"id", "1"}}},
  };
  for (auto& [name, args] : calls) EXPECT_EQ(t.call(name, args).error_text(), "Vault is locked") << name;
  auto loaded = get_connection_with_secrets(t.app().state<VaultState>(), id);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Vault is locked");
  EXPECT_EQ(read_file(vault_file(t)), before);
}

TEST(VaultConnections, SaveEditAndListKeepSecretsSealed) {
  TestApp t;
  init_vault(t);
  auto id = save(t, {{"connection", conn("gamma")}, {"secret", "first-pw"}, {"keyPassphrase", "pp"}});
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_NE(save(t, {{"connection", conn("alpha", "10.0.0.2", "none")}}), id);
  // An id the table does not know inserts a row under it; the array form is accepted too.
  EXPECT_EQ(save(t, {{"connection", {"chosen-id", "Beta", "telnet", "10.0.0.3", 23, "op", "none"}}}), "chosen-id");

  auto list = t.call("list_connections").json();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "alpha");
  EXPECT_EQ(list[1]["name"], "Beta");
  EXPECT_EQ(list[2]["name"], "gamma");
  std::vector<std::string> keys;
  for (auto& [k, v] : list[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "protocol", "host", "port", "username", "authKind",
                                            "hasSecret", "updatedAt"}));
  EXPECT_EQ(list[1]["protocol"], "telnet");
  EXPECT_EQ(list[1]["port"], 23);
  EXPECT_EQ(list[2]["hasSecret"], true);
  EXPECT_EQ(list[0]["hasSecret"], false);
  EXPECT_NEAR(list[2]["updatedAt"].get<double>(), double(vault::unix_now()), 5);
  EXPECT_EQ(read_file(vault_file(t)).find("first-pw"), std::string::npos) << "secrets are sealed on disk";

  // Edits without a secret keep the stored one: absent, null and "" alike.
  for (const char* secret : {"absent", "null", "empty"}) {
    Json args = {{"connection", conn("gamma", "10.9.9.9")}};
    args["connection"]["id"] = id;
    if (secret == std::string("null")) args["secret"] = nullptr;
    if (secret == std::string("empty")) args["secret"] = "";
    EXPECT_EQ(save(t, args), id);
    auto c = load(t, id);
    EXPECT_EQ(c.host, "10.9.9.9");
    EXPECT_EQ(c.secret, "first-pw") << secret;
    EXPECT_EQ(c.key_passphrase, "pp");
  }
  Json replace = {{"connection", conn("gamma")}, {"secret", "second-pw"}};
  replace["connection"]["id"] = id;
  save(t, replace);
  auto c = load(t, id);
  EXPECT_EQ(c.secret, "second-pw");
  EXPECT_EQ(c.key_passphrase, "pp") << "only the secret was given";
  EXPECT_EQ(c.protocol, "ssh");
  EXPECT_EQ(c.port, 22);
  EXPECT_EQ(c.username, "admin");
  EXPECT_EQ(c.auth_kind, "password");
  EXPECT_EQ(t.call("list_connections").json().size(), 3u) << "edits update the same row";

  auto none = load(t, "chosen-id");
  EXPECT_EQ(none.secret, std::nullopt);
  EXPECT_EQ(none.key_passphrase, std::nullopt);

  auto missing = get_connection_with_secrets(t.app().state<VaultState>(), "no-such-id");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Connection not found");
}

TEST(VaultConnections, LoaderReportsSecretsThatDoNotOpen) {
  TestApp t;
  init_vault(t);
  auto id = save(t, {{"connection", conn("r1")}, {"secret", "pw"}});
  RawVault raw(vault_file(t));
  raw.exec("UPDATE connections SET secret_nonce = zeroblob(11)");
  auto r = get_connection_with_secrets(t.app().state<VaultState>(), id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kRecordChanged);
  // A port no 16-bit number holds is the database layer's complaint, not a wrapped value.
  raw.exec("UPDATE connections SET port = 70000");
  EXPECT_FALSE(t.call("list_connections").ok());
}

TEST(VaultConnections, OlderVaultGainsPassphraseColumnsOnUnlock) {
  TestApp t;
  init_vault(t);
  auto id = save(t, {{"connection", conn("old")}, {"secret", "pw"}});
  ASSERT_TRUE(t.call("vault_lock").ok());
  {
    RawVault raw(vault_file(t));
    raw.exec("ALTER TABLE connections DROP COLUMN key_pass_nonce");
    raw.exec("ALTER TABLE connections DROP COLUMN key_pass_ct");
  }
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  auto c = load(t, id);
  EXPECT_EQ(c.secret, "pw");
  EXPECT_EQ(c.key_passphrase, std::nullopt);
  // Opening again, with every column present, works as well.
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
}

TEST(VaultConnections, BackupsOutliveTheirConnectionAndListNewestFirst) {
  TestApp t;
  init_vault(t);
  auto id = save(t, {{"connection", conn("r1")}});
  std::vector<std::string> ids;
  for (const char* text : {"v1", "v2", "v3"}) {
    auto r = t.call("save_backup", {{"connectionId", id}, {"configText", text}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    ids.push_back(r.json().get<std::string>());
    EXPECT_TRUE(std::regex_match(ids.back(), std::regex("0|[1-9][0-9]{0,9}"))) << ids.back();
  }
  RawVault raw(vault_file(t));
  raw.exec("UPDATE backups SET created_at = 100 WHERE id = '" + ids[0] + "'");
  raw.exec("UPDATE backups SET created_at = 300 WHERE id = '" + ids[1] + "'");
  raw.exec("UPDATE backups SET created_at = 200 WHERE id = '" + ids[2] + "'");
  ASSERT_TRUE(t.call("save_backup", {{"connectionId", "nobody"}, {"configText", "orphan"}}).ok());

  ASSERT_TRUE(t.call("delete_connection", {{"id", id}}).ok());
  EXPECT_TRUE(t.call("delete_connection", {{"id", id}}).ok()) << "deleting nothing is no error";
  EXPECT_TRUE(t.call("list_connections").json().empty());
  auto list = t.call("list_backups", {{"connectionId", id}}).json();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (Json{{"id", ids[1]}, {"connectionId", id}, {"configText", "v2"}, {"createdAt", 300}}));
  EXPECT_EQ(list[1]["configText"], "v3");
  EXPECT_EQ(list[2]["configText"], "v1");
  EXPECT_EQ(t.call("list_backups", {{"connectionId", "nobody"}}).json().size(), 1u);

  EXPECT_TRUE(t.call("delete_backup", {{"id", ids[1]}}).ok());
  EXPECT_TRUE(t.call("delete_backup", {{"id", "no-such-backup"}}).ok());
  EXPECT_EQ(t.call("list_backups", {{"connectionId", id}}).json().size(), 2u);
}

// A switch configuration with its secrets, long enough to spill over several database pages.
std::string switch_config() {
  std::string c = "hostname core-sw1\nenable secret 9 $9$Qk3lVmP0aXz$Jr8gHnT2sWq7eLbYcU5\n"
                  "snmp-server community Wr1teC0mmunity! RW\nusername netops privilege 15 secret Adm1nSecr3t\n";
  for (int i = 1; i <= 96; ++i)
    c += "interface GigabitEthernet1/0/" + std::to_string(i) + "\n description uplink to rack " + std::to_string(i * 7) +
         "\n switchport access vlan " + std::to_string(100 + i) + "\n!\n";
  c += "tacacs-server key T4c4csK3y\nend\n";
  return c;
}

// Every file of the vault beside it (vault.db, its journal or log, vault.db.bak) and `more`.
void expect_no_clear_text(const std::filesystem::path& vault, const std::string& text,
                          std::vector<std::filesystem::path> more = {}) {
  for (const auto& e : std::filesystem::directory_iterator(vault.parent_path()))
    if (e.path().filename().string().starts_with("vault.db")) more.push_back(e.path());
  for (const auto& f : more) {
    auto piece = clear_piece(read_file(f), text);
    EXPECT_FALSE(piece) << f.filename() << " holds \"" << *piece << "\"";
  }
}

TEST(VaultConnections, SavedBackupIsSealedInTheFileItsCopiesAndTheExport) {
  TestApp t;
  init_vault(t);
  auto config = switch_config();
  ASSERT_GT(config.size(), 8000u);
  auto id = save(t, {{"connection", conn("core")}});
  auto saved = t.call("save_backup", {{"connectionId", id}, {"configText", config}});
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  ASSERT_TRUE(t.call("save_backup", {{"connectionId", id}, {"configText", ""}}).ok());
  auto list = t.call("list_backups", {{"connectionId", id}}).json();
  ASSERT_EQ(list.size(), 2u);
  std::set<std::string> texts{list[0]["configText"], list[1]["configText"]};
  EXPECT_EQ(texts, (std::set<std::string>{config, ""}));

  // An export, and an import of it, which sets the vault it replaces aside as vault.db.bak.
  auto out = t.data_dir() / "exported.db";
  ASSERT_TRUE(t.call("export_vault", {{"dest", out.string()}}).ok());
  ASSERT_TRUE(t.call("import_vault", {{"src", out.string()}}).ok());
  ASSERT_TRUE(std::filesystem::exists(vault_file(t).string() + ".bak"));
  expect_no_clear_text(vault_file(t), config, {out});

  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  auto again = t.call("list_backups", {{"connectionId", id}}).json();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ((std::set<std::string>{again[0]["configText"], again[1]["configText"]}), texts);
  expect_no_clear_text(vault_file(t), config);
}

// Backups that earlier builds stored in clear read as before and are sealed at the next unlock,
// leaving no trace of their text in the file.
TEST(VaultConnections, BackupsStoredInClearAreSealedOnUnlock) {
  TestApp t;
  init_vault(t);
  ASSERT_TRUE(t.call("vault_lock").ok());
  auto config = switch_config();
  {
    RawVault raw(vault_file(t));
    raw.exec("DROP TABLE backups");
    raw.exec("CREATE TABLE backups (id TEXT PRIMARY KEY, connection_id TEXT NOT NULL, config_text TEXT NOT NULL,"
             " created_at INTEGER NOT NULL)");
    for (auto [bid, text, at] : {std::tuple{"1", config, 100}, {"2", std::string("hostname lab\n"), 200}, {"3", std::string(), 300}}) {
      vault::Statement ins(raw.db.get(), "INSERT INTO backups VALUES (?1, 'core', ?2, ?3)");
      ins.bind(1, bid).bind(2, text).bind(3, std::int64_t{at});
      ins.run();
    }
  }
  ASSERT_TRUE(clear_piece(read_file(vault_file(t)), config)) << "the older form holds the text in clear";

  EXPECT_EQ(t.call("vault_unlock", {{"master", "not the password"}}).error_text(), "decryption failed (wrong master password?)");
  ASSERT_TRUE(clear_piece(read_file(vault_file(t)), config)) << "a failed unlock changes nothing";

  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  auto want = Json::array({{{"id", "3"}, {"connectionId", "core"}, {"configText", ""}, {"createdAt", 300}},
                           {{"id", "2"}, {"connectionId", "core"}, {"configText", "hostname lab\n"}, {"createdAt", 200}},
                           {{"id", "1"}, {"connectionId", "core"}, {"configText", config}, {"createdAt", 100}}});
  EXPECT_EQ(t.call("list_backups", {{"connectionId", "core"}}).json(), want);
  expect_no_clear_text(vault_file(t), config);
  expect_no_clear_text(vault_file(t), "hostname lab\n");

  // Sealed for good: read back after another unlock.
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  EXPECT_EQ(t.call("list_backups", {{"connectionId", "core"}}).json(), want);
}

// A TCP listener on loopback that only notes whether anyone connected.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 8) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(a.sin_port);
  }
  std::uint16_t port() const { return port_; }
  // Whether a connection arrived (or arrives within `wait`).
  bool connected(std::chrono::milliseconds wait) const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// Changes the vault file as another program would, with the sqlite3 shell.
void edit_file(TestApp& t, const std::string& sql) {
  std::string err;
  SpawnOptions opts;
  opts.stderr_mode = ChildOutput::Null;
  auto child = ChildProcess::spawn({"sqlite3", vault_file(t).string(), sql}, opts, &err);
  ASSERT_TRUE(child) << err;
  ASSERT_EQ(child->wait(), 0) << sql;
}

// Someone who can write the vault file while it is locked points a saved connection (with its
// password) at another address. After the unlock the record no longer opens: the connect is
// refused with a sentence and nothing reaches the other address; the SSH backup is refused too.
// The real server shows that the saved connection itself works.
TEST(VaultConnections, ChangedRecordIsRefusedAndNothingIsSent) {
  SshServer server;
  ASSERT_TRUE(server.running());
  Listener elsewhere;
  TestApp t;
  init_vault(t);
  Json c = {{"name", "lab"}, {"protocol", "ssh"}, {"host", "127.0.0.1"}, {"port", server.port()},
            {"username", server.user()}, {"authKind", "password"}};
  auto id = save(t, {{"connection", c}, {"secret", server.password()}});
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "good"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](const std::vector<RecordedEvent>& all) {
    for (const auto& e : all)
      if (e.name == "terminal://data") return true;
    return false;
  })) << "the saved connection reaches the real server";
  ASSERT_TRUE(t.call("terminal_disconnect", {{"paneId", "good"}}).ok());
  ASSERT_TRUE(t.call("vault_lock").ok());

  edit_file(t, "UPDATE connections SET port = " + std::to_string(elsewhere.port()) + " WHERE id = '" + id + "'");
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  EXPECT_EQ(t.call("terminal_connect", {{"paneId", "p"}, {"connectionId", id}}).error_text(), kRecordChanged);
  EXPECT_EQ(t.call("run_ssh_backup", {{"connectionId", id}, {"command", "show running-config"}}).error_text(),
            kRecordChanged);
  EXPECT_FALSE(elsewhere.connected(std::chrono::milliseconds(1500))) << "a connection reached the changed address";
  // The list still shows what the file holds, so the user can see and mend it.
  EXPECT_EQ(t.call("list_connections").json().at(0)["port"], elsewhere.port());
}

// Every clear field of a record is bound, and so are its sealed values: a change of any of them,
// a secret taken from another record, or a removed tag, makes the record refuse, and no unlock
// binds it again. An edit by the user that gives the secrets anew mends it; one that would keep
// the stored secret is refused.
TEST(VaultConnections, EveryBoundFieldIsChecked) {
  const std::pair<const char*, const char*> cases[] = {
      {"host", "UPDATE connections SET host = '10.6.6.6' WHERE id = 'r'"},
      {"port", "UPDATE connections SET port = 2222 WHERE id = 'r'"},
      {"user name", "UPDATE connections SET username = 'root' WHERE id = 'r'"},
      {"auth kind", "UPDATE connections SET auth_kind = 'key' WHERE id = 'r'"},
      {"protocol", "UPDATE connections SET protocol = 'telnet' WHERE id = 'r'"},
      {"name", "UPDATE connections SET name = 'renamed' WHERE id = 'r'"},
      {"id", "UPDATE connections SET id = 'moved' WHERE id = 'r'; UPDATE connections SET id = 'r' WHERE id = 'o'"},
      {"secret of another record",
       "UPDATE connections SET (secret_nonce, secret_ct) = (SELECT secret_nonce, secret_ct FROM connections "
       "WHERE id = 'o') WHERE id = 'r'"},
      {"secret removed", "UPDATE connections SET secret_nonce = NULL, secret_ct = NULL WHERE id = 'r'"},
      {"tag removed", "UPDATE connections SET record_nonce = NULL, record_tag = NULL WHERE id = 'r'"},
      {"tag of another record",
       "UPDATE connections SET (record_nonce, record_tag) = (SELECT record_nonce, record_tag FROM connections "
       "WHERE id = 'o') WHERE id = 'r'"},
  };
  for (auto [name, sql] : cases) {
    SCOPED_TRACE(name);
    TestApp t;
    init_vault(t);
    Json r = {{"id", "r"}, {"name", "r"}, {"protocol", "ssh"}, {"host", "10.0.0.1"},
              {"port", 22}, {"username", "admin"}, {"authKind", "password"}};
    Json o = r;
    o["id"] = "o";
    o["name"] = "o";
    save(t, {{"connection", r}, {"secret", "secret of r"}});
    save(t, {{"connection", o}, {"secret", "secret of o"}});
    ASSERT_EQ(load(t, "r").secret, "secret of r");
    ASSERT_TRUE(t.call("vault_lock").ok());
    edit_file(t, sql);
    for (int unlock = 0; unlock < 2; ++unlock) {
      ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
      auto loaded = get_connection_with_secrets(t.app().state<VaultState>(), "r");
      ASSERT_FALSE(loaded.ok()) << "unlock " << unlock;
      EXPECT_EQ(loaded.error(), kRecordChanged);
    }
    if (std::string(name) != "id") {
      EXPECT_EQ(load(t, "o").secret, "secret of o") << "the other record is untouched";
    }
    // Keeping what the changed record holds is refused; giving the secret again mends it.
    Json edit = r;
    edit["host"] = "10.0.0.9";
    EXPECT_EQ(t.call("save_connection", {{"connection", edit}}).error_text(),
              std::string(name) == "secret removed" ? "" : kRecordChanged);
    ASSERT_TRUE(t.call("save_connection", {{"connection", edit}, {"secret", "new secret"}}).ok());
    auto mended = load(t, "r");
    EXPECT_EQ(mended.secret, "new secret");
    EXPECT_EQ(mended.host, "10.0.0.9");
  }
}

// Records written by earlier builds carry no tag, and their vault's verifier no associated data.
// The first unlock binds every record as it stands and marks the vault; from then on a record
// that loses its tag is refused, never bound again.
TEST(VaultConnections, RecordsOfEarlierBuildsAreBoundOnUnlock) {
  TestApp t;
  init_vault(t);
  auto id = save(t, {{"connection", conn("old", "10.1.1.1")}, {"secret", "old-pw"}});
  ASSERT_TRUE(t.call("vault_lock").ok());
  {
    // The vault as an earlier build left it.
    RawVault raw(vault_file(t));
    auto salt = vault::get_meta(raw.db.get(), "salt");
    std::string master = kMaster;
    auto key = vault::derive_key(std::span(reinterpret_cast<const std::uint8_t*>(master.data()), master.size()),
                                 *salt, vault::KdfCosts{});
    auto verifier = vault::encrypt(key, std::span(reinterpret_cast<const std::uint8_t*>(vault::kVerifierConstant.data()),
                                                  vault::kVerifierConstant.size()));
    raw.set_blob("verifier_nonce", verifier.nonce);
    raw.set_blob("verifier_ct", verifier.ct);
    raw.exec("UPDATE connections SET record_nonce = NULL, record_tag = NULL");
    ASSERT_EQ(vault::open_verifier(raw.db.get(), key), vault::Verifier::Legacy);
    ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
    EXPECT_EQ(vault::open_verifier(raw.db.get(), key), vault::Verifier::Bound);
    EXPECT_EQ(load(t, id).secret, "old-pw");
    ASSERT_TRUE(t.call("vault_lock").ok());
  }
  edit_file(t, "UPDATE connections SET host = '10.6.6.6', record_nonce = NULL, record_tag = NULL");
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  auto loaded = get_connection_with_secrets(t.app().state<VaultState>(), id);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), kRecordChanged);
}

}  // namespace
}  // namespace vl::test
