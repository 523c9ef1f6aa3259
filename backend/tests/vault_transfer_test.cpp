// Exporting and importing the vault file, by path and through the file dialogs.
#include "support/vault_support.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

namespace vl::test {
namespace {

namespace fs = std::filesystem;

const Json kLocked = {{"exists", true}, {"unlocked", false}};

TEST(VaultTransfer, ExportCopiesTheFileAndRefusesTheVaultItself) {
  FakeDialogs dialogs;
  TestApp t(&dialogs);
  auto out = t.data_dir() / "out.db";
  dialogs.save_answer = out;
  EXPECT_EQ(t.call("export_vault", {{"dest", out.string()}}).error_text(), "No vault to export yet");
  EXPECT_EQ(t.call("vault_export_dialog").error_text(), "No vault to export yet");
  EXPECT_EQ(dialogs.saves, 0) << "no dialog without a vault";

  init_vault(t);
  auto vault = vault_file(t);
  auto dir = vault.parent_path().string();
  for (const auto& self : {vault.string(), dir + "/./vault.db", dir + "//vault.db", dir + "/../data/vault.db"})
    EXPECT_EQ(t.call("export_vault", {{"dest", self}}).error_text(), "Export destination is the vault itself") << self;

  ASSERT_TRUE(t.call("vault_lock").ok());
  ASSERT_TRUE(t.call("export_vault", {{"dest", out.string()}}).ok()) << "a locked vault is exported too";
  EXPECT_EQ(read_file(out), read_file(vault));

  write_file(out, "old");
  auto r = t.call("vault_export_dialog");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.json(), true);
  EXPECT_EQ(dialogs.suggested, "network-kvel-vault.db");
  EXPECT_EQ(read_file(out), read_file(vault));

  dialogs.save_answer.reset();
  EXPECT_EQ(t.call("vault_export_dialog").json(), false);
  dialogs.save_answer = vault;
  EXPECT_EQ(t.call("vault_export_dialog").error_text(), "Export destination is the vault itself");
  EXPECT_FALSE(t.call("export_vault", {{"dest", (t.data_dir() / "no-dir" / "x.db").string()}}).ok());
}

TEST(VaultTransfer, ImportRefusesFilesThatAreNotVaults) {
  TestApp t;
  init_vault(t);
  auto text = t.data_dir() / "notes.txt";
  write_file(text, "just text\n");
  auto bare = t.data_dir() / "bare.db";
  {
    RawVault raw(bare);
    vault::open_schema(raw.db.get());
    raw.set_blob("salt", std::vector<std::uint8_t>(16));
    raw.set_blob("verifier_nonce", std::vector<std::uint8_t>(12));
  }
  auto text_rows = t.data_dir() / "text-rows.db";
  fs::copy_file(bare, text_rows);
  RawVault(text_rows).set_text("verifier_ct", "not a blob");

  std::pair<fs::path, std::string> cases[] = {
      {t.data_dir() / "missing.db", "File not found"},
      {text, "Not a Vorlinde vault file"},
      {bare, "Not a Vorlinde vault file"},
      {text_rows, "Not a Vorlinde vault file"},
  };
  auto before = read_file(vault_file(t));
  for (const auto& [src, want] : cases) {
    EXPECT_EQ(t.call("import_vault", {{"src", src.string()}}).error_text(), want) << src;
    EXPECT_EQ(t.call("vault_status").json()["unlocked"], true) << "the open vault stays open";
  }
  EXPECT_EQ(read_file(vault_file(t)), before);
  EXPECT_FALSE(fs::exists(vault_file(t).string() + ".bak"));
}

TEST(VaultTransfer, ImportReplacesTheVaultAndKeepsTheOldOneBeside) {
  FakeDialogs dialogs;
  TestApp other;
  init_vault(other, "the other master password");
  ASSERT_TRUE(other.call("save_connection", {{"connection", {"far", "far", "ssh", "h", 22, "u", "password"}},
                                             {"secret", "far-pw"}})
                  .ok());
  ASSERT_TRUE(other.call("vault_lock").ok());
  auto incoming = other.data_dir() / "incoming.db";
  fs::copy_file(vault_file(other), incoming);

  // No vault yet: the file is copied and nothing is set aside.
  {
    TestApp t(&dialogs);
    dialogs.open_answer = incoming;
    EXPECT_EQ(t.call("vault_import_dialog").json(), true);
    EXPECT_EQ(t.call("vault_status").json(), kLocked);
    EXPECT_FALSE(fs::exists(vault_file(t).string() + ".bak"));
    dialogs.open_answer.reset();
    EXPECT_EQ(t.call("vault_import_dialog").json(), false);
  }

  TestApp t;
  init_vault(t);
  auto previous = read_file(vault_file(t));
  ASSERT_TRUE(t.call("import_vault", {{"src", incoming.string()}}).ok());
  EXPECT_EQ(t.call("vault_status").json(), kLocked);
  EXPECT_EQ(t.call("list_connections").error_text(), "Vault is locked");
  EXPECT_EQ(read_file(vault_file(t).string() + ".bak"), previous);
  EXPECT_EQ(read_file(vault_file(t)), read_file(incoming));
  EXPECT_FALSE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  ASSERT_TRUE(t.call("vault_unlock", {{"master", "the other master password"}}).ok());
  auto c = get_connection_with_secrets(t.app().state<VaultState>(), "far");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->secret, "far-pw");
}

// The vault set aside by an import is the natural way back: importing vault.db.bak (or the vault
// itself) must bring that file in, not the copy that setting the current vault aside writes over it.
TEST(VaultTransfer, ImportOfTheSetAsideVaultRestoresIt) {
  TestApp other;
  init_vault(other, "the other master password");
  ASSERT_TRUE(other.call("vault_lock").ok());

  FakeDialogs dialogs;
  TestApp t(&dialogs);
  init_vault(t);
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"mine", "mine", "ssh", "h", 22, "u", "none"}}}).ok());
  auto mine = read_file(vault_file(t));
  auto theirs = read_file(vault_file(other));
  ASSERT_TRUE(t.call("import_vault", {{"src", vault_file(other).string()}}).ok());
  auto bak = vault_file(t).string() + ".bak";
  ASSERT_TRUE(read_file(bak) == mine);

  dialogs.open_answer = bak;
  ASSERT_EQ(t.call("vault_import_dialog").json(), true);
  EXPECT_TRUE(read_file(vault_file(t)) == mine);
  EXPECT_TRUE(read_file(bak) == theirs) << "the vault it replaced is set aside in turn";
  ASSERT_TRUE(t.call("import_vault", {{"src", vault_file(t).string()}}).ok()) << "the vault over itself";
  EXPECT_TRUE(read_file(vault_file(t)) == mine);
  EXPECT_EQ(t.call("vault_status").json(), kLocked);
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  EXPECT_EQ(t.call("list_connections").json().at(0)["id"], "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(vault_file(t).parent_path()), fs::directory_iterator()), 2)
      << "vault.db and vault.db.bak only";
}

// The vault file format is pinned by a file made once by MakeGoldenFixture below; every later
// version must still open it and read these rows.
const char* kGoldenMaster = "golden master password";
fs::path golden_path() { return fs::path(VORLINDE_TEST_FIXTURES) / "vault" / "golden-vault.db"; }

TEST(VaultTransfer, OpensTheGoldenVault) {
  TestApp t;
  ASSERT_TRUE(t.call("import_vault", {{"src", golden_path().string()}}).ok());
  EXPECT_EQ(t.call("vault_unlock", {{"master", "golden master passwort"}}).error_text(),
            "decryption failed (wrong master password?)");
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kGoldenMaster}}).ok());

  auto list = t.call("list_connections").json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Json{{"id", "core-sw1"}, {"name", "core switch"}, {"protocol", "ssh"}, {"host", "192.0.2.10"},
                           {"port", 22}, {"username", "netops"}, {"authKind", "key"}, {"hasSecret", true},
                           {"updatedAt", 1700000000}}));
  EXPECT_EQ(list[1]["id"], "lab-rtr");
  EXPECT_EQ(list[1]["hasSecret"], false);

  auto sw = get_connection_with_secrets(t.app().state<VaultState>(), "core-sw1");
  ASSERT_TRUE(sw.ok()) << sw.error();
  EXPECT_EQ(sw->secret, "-----BEGIN OPENSSH PRIVATE KEY-----\nnot really a key\n");
  EXPECT_EQ(sw->key_passphrase, "p\u00e4ssphrase");
  auto rtr = get_connection_with_secrets(t.app().state<VaultState>(), "lab-rtr");
  ASSERT_TRUE(rtr.ok()) << rtr.error();
  EXPECT_EQ(rtr->protocol, "telnet");
  EXPECT_EQ(rtr->port, 23);
  EXPECT_EQ(rtr->secret, std::nullopt);

  auto backups = t.call("list_backups", {{"connectionId", "core-sw1"}}).json();
  EXPECT_EQ(backups, (Json::array({{{"id", "4242"}, {"connectionId", "core-sw1"},
                                    {"configText", "hostname core-sw1\ninterface Gi0/1\n"}, {"createdAt", 1700000100}}})));
  // The file keeps its backup in clear; the unlock sealed it.
  EXPECT_TRUE(clear_piece(read_file(golden_path()), "hostname core-sw1\ninterface Gi0/1\n"));
  EXPECT_FALSE(clear_piece(read_file(vault_file(t)), "hostname core-sw1\ninterface Gi0/1\n"));
}

// Run once, with --gtest_also_run_disabled_tests, to make the golden file; then commit it.
TEST(VaultTransfer, DISABLED_MakeGoldenFixture) {
  TestApp t;
  init_vault(t, kGoldenMaster);
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"core-sw1", "core switch", "ssh", "192.0.2.10", 22, "netops", "key"}},
                                         {"secret", "-----BEGIN OPENSSH PRIVATE KEY-----\nnot really a key\n"},
                                         {"keyPassphrase", "p\u00e4ssphrase"}})
                  .ok());
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"lab-rtr", "lab router", "telnet", "192.0.2.20", 23, "", "none"}}})
                  .ok());
  ASSERT_TRUE(t.call("vault_lock").ok());
  RawVault raw(vault_file(t));
  raw.exec("UPDATE connections SET updated_at = 1700000000");
  // A backup in the form that earlier builds stored: its text in clear.
  raw.exec("INSERT INTO backups (id, connection_id, config_text, created_at) "
           "VALUES ('4242', 'core-sw1', 'hostname core-sw1\ninterface Gi0/1\n', 1700000100)");
  raw.db.reset();
  fs::create_directories(golden_path().parent_path());
  fs::copy_file(vault_file(t), golden_path(), fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace vl::test
