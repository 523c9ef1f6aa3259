// Creating, unlocking and locking the vault through its commands.
#include "support/vault_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vl::test {
namespace {

Json status(TestApp& t) {
  auto r = t.call("vault_status");
  EXPECT_TRUE(r.ok()) << r.error_text();
  return r.json();
}

const Json kNone = {{"exists", false}, {"unlocked", false}};
const Json kLocked = {{"exists", true}, {"unlocked", false}};
const Json kOpen = {{"exists", true}, {"unlocked", true}};

TEST(VaultLifecycle, MovesBetweenNoneLockedAndUnlocked) {
  TestApp t;
  EXPECT_EQ(status(t), kNone);
  EXPECT_FALSE(std::filesystem::exists(vault_file(t))) << "asking creates no file";

  EXPECT_EQ(t.call("vault_init", {{"master", "elevenchars"}}).error_text(),
            "Master password must be at least 12 characters");
  EXPECT_FALSE(std::filesystem::exists(vault_file(t)));
  // Twelve bytes in four characters is long enough: bytes count, not characters.
  ASSERT_TRUE(t.call("vault_init", {{"master", "\u20ac\u20ac\u20ac\u20ac"}}).ok());
  EXPECT_EQ(status(t), kOpen);
  struct stat st {};
  ASSERT_EQ(::stat(vault_file(t).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(t.call("vault_init", {{"master", "another long password"}}).error_text(),
            "Vault already exists — unlock it instead");
  EXPECT_TRUE(t.call("vault_lock").ok());
  EXPECT_TRUE(t.call("vault_lock").ok()) << "locking a locked vault is no error";
  EXPECT_EQ(status(t), kLocked);
  EXPECT_EQ(t.call("vault_init", {{"master", "another long password"}}).error_text(),
            "Vault already exists — unlock it instead");

  EXPECT_EQ(t.call("vault_unlock", {{"master", "\u20ac\u20ac\u20ac"}}).error_text(),
            "decryption failed (wrong master password?)");
  EXPECT_EQ(status(t), kLocked);
  ASSERT_TRUE(t.call("vault_unlock", {{"master", "\u20ac\u20ac\u20ac\u20ac"}}).ok());
  EXPECT_EQ(status(t), kOpen);

  // A failed unlock leaves the open vault open, with its old key.
  ASSERT_TRUE(t.call("save_connection", {{"connection", {{"name", "n"}, {"protocol", "ssh"}, {"host", "h"}, {"port", 22},
                                                         {"username", "u"}, {"authKind", "password"}}},
                                         {"secret", "pw"}})
                  .ok());
  EXPECT_FALSE(t.call("vault_unlock", {{"master", "not the password"}}).ok());
  EXPECT_EQ(status(t), kOpen);
  EXPECT_EQ(t.call("list_connections").json().size(), 1u);

  // All seven rows written by the creation.
  RawVault raw(vault_file(t));
  EXPECT_EQ(raw.meta_text("kdf_algo"), "argon2id");
  EXPECT_EQ(raw.meta_text("kdf_m_cost"), "19456");
  EXPECT_EQ(raw.meta_text("kdf_t_cost"), "2");
  EXPECT_EQ(raw.meta_text("kdf_p_cost"), "1");
  EXPECT_EQ(raw.meta_text("salt")->size(), 16u);
  EXPECT_EQ(raw.meta_text("verifier_nonce")->size(), 12u);
  EXPECT_EQ(raw.meta_text("verifier_ct")->size(), 33u);
}

TEST(VaultLifecycle, UnlockWithoutVaultLeavesEmptySchemaBehind) {
  TestApp t;
  EXPECT_EQ(t.call("vault_unlock", {{"master", kMaster}}).error_text(), "Vault not initialised");
  RawVault raw(vault_file(t));
  vault::Statement st(raw.db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> tables;
  while (st.step()) tables.push_back(st.text(0));
  EXPECT_EQ(tables, (std::vector<std::string>{"backups", "connections", "meta"}));
  EXPECT_EQ(status(t), kNone);
}

TEST(VaultLifecycle, FileThatIsNotADatabase) {
  TestApp t;
  std::filesystem::create_directories(vault_file(t).parent_path());
  write_file(vault_file(t), std::string(4096, 'x'));
  EXPECT_EQ(status(t), kNone);
  EXPECT_EQ(t.call("vault_unlock", {{"master", kMaster}}).error_text(), "file is not a database");
  EXPECT_EQ(t.call("vault_init", {{"master", kMaster}}).error_text(), "file is not a database");
}

// What the unlock makes of a vault whose meta rows were changed behind its back.
TEST(VaultLifecycle, UnlockJudgesTheStoredParameters) {
  struct Case {
    const char* what;
    std::function<void(RawVault&)> change;
    std::string want;  // "" = unlocks; ends in "…" = prefix
  } cases[] = {
      {"memory cost of letters", [](RawVault& r) { r.set_blob("kdf_m_cost", {'a', 'b'}); }, ""},
      {"negative memory cost", [](RawVault& r) { r.set_blob("kdf_m_cost", {'-', '5'}); }, ""},
      {"memory cost above 32 bits", [](RawVault& r) { r.set_blob("kdf_m_cost", {'4', '2', '9', '4', '9', '6', '7', '2', '9', '6'}); }, ""},
      {"memory cost missing", [](RawVault& r) { r.exec("DELETE FROM meta WHERE key = 'kdf_m_cost'"); }, ""},
      {"zero iterations", [](RawVault& r) { r.set_blob("kdf_t_cost", {'0'}); }, "bad KDF parameters: …"},
      {"memory cost beyond the limit", [](RawVault& r) { r.set_blob("kdf_m_cost", {'9', '9', '9', '9', '9', '9', '9', '9'}); },
       "This vault asks for more key-derivation work than this program allows…"},
      {"another derivation", [](RawVault& r) { r.set_blob("kdf_algo", {'s', 'c', 'r', 'y', 'p', 't'}); },
       "This vault uses an unsupported key derivation — was it created by a newer version?"},
      {"verifier nonce missing", [](RawVault& r) { r.exec("DELETE FROM meta WHERE key = 'verifier_nonce'"); }, "Vault corrupt"},
      {"verifier missing", [](RawVault& r) { r.exec("DELETE FROM meta WHERE key = 'verifier_ct'"); }, "Vault corrupt"},
      {"salt stored as text", [](RawVault& r) { r.set_text("salt", "0123456789abcdef"); },
       "Invalid column type Text at index: 0, name: value"},
      {"verifier sealing another text",
       [](RawVault& r) {
         auto salt = vault::get_meta(r.db.get(), "salt");
         auto key = vault::derive_key(std::span(reinterpret_cast<const std::uint8_t*>(kMaster), strlen(kMaster)), *salt, {});
         std::string other = "vorlinde-vault-no";
         auto s = vault::encrypt(key, std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()));
         r.set_blob("verifier_nonce", s.nonce);
         r.set_blob("verifier_ct", s.ct);
       },
       "Wrong master password"},
  };
  for (const auto& c : cases) {
    TestApp t;
    init_vault(t);
    ASSERT_TRUE(t.call("vault_lock").ok());
    {
      RawVault raw(vault_file(t));
      c.change(raw);
    }
    auto r = t.call("vault_unlock", {{"master", kMaster}});
    std::string want = c.want;
    if (want.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error_text();
    } else if (want.ends_with("…")) {
      want.resize(want.size() - std::string("…").size());
      EXPECT_TRUE(r.error_text().starts_with(want)) << c.what << ": " << r.error_text();
    } else {
      EXPECT_EQ(r.error_text(), want) << c.what;
    }
    EXPECT_EQ(status(t)["unlocked"], want.empty()) << c.what;
  }
}

TEST(VaultLifecycle, FirstUnlockOfAnOlderVaultRecordsItsCosts) {
  TestApp t;
  init_vault(t);
  ASSERT_TRUE(t.call("vault_lock").ok());
  RawVault(vault_file(t)).exec("DELETE FROM meta WHERE key LIKE 'kdf_%'");
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  RawVault raw(vault_file(t));
  EXPECT_EQ(raw.meta_text("kdf_algo"), "argon2id");
  EXPECT_EQ(raw.meta_text("kdf_m_cost"), "19456");
  EXPECT_EQ(raw.meta_text("kdf_t_cost"), "2");
  EXPECT_EQ(raw.meta_text("kdf_p_cost"), "1");
}

}  // namespace
}  // namespace vl::test
