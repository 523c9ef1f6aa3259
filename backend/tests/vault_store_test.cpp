// The vault's building blocks: stored costs, key derivation and sealed values.
#include "vault/store.hpp"

#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vl::vault {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string error_of(auto&& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "";
}

TEST(VaultStore, StoredCostsParseOnlyUnsigned32BitDecimals) {
  struct Case {
    std::string stored;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"19456", 19456}, {"+2", 2},         {"0", 0},         {"4294967295", 4294967295u}, {"007", 7},
      {"4294967296", {}}, {"-1", {}},      {"+", {}},        {"", {}},                    {"12a", {}},
      {" 1", {}},       {"\xff\xfe", {}},  {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meta_u32(bytes(c.stored)), c.want) << "stored: " << c.stored;
  EXPECT_EQ(encode_meta_u32(0), bytes("0"));
  EXPECT_EQ(encode_meta_u32(4294967295u), bytes("4294967295"));
}

TEST(VaultStore, KeyDerivationRefusesCostsAndInputsItCannotUse) {
  auto salt = bytes("0123456789abcdef");
  auto pw = bytes("password");
  struct Case {
    KdfCosts costs;
    std::vector<std::uint8_t> salt;
    std::string want_prefix;
  } cases[] = {
      {{19456, 0, 1}, salt, "bad KDF parameters: "},
      {{4, 2, 1}, salt, "bad KDF parameters: "},
      {{16, 2, 4}, salt, "bad KDF parameters: "},  // below 8 KiB per lane
      {{19456, 2, 0}, salt, "bad KDF parameters: "},
      {{19456, 2, 1}, bytes("short"), "key derivation failed: "},
      {{kMaxMemoryKib + 1, 2, 1}, salt, "This vault asks for more key-derivation work"},
      {{19456, kMaxIterations + 1, 1}, salt, "This vault asks for more key-derivation work"},
      {{19456, 2, kMaxLanes + 1}, salt, "This vault asks for more key-derivation work"},
      // Each bound itself is allowed: these fail only for their other, too small, cost.
      {{kMaxMemoryKib, 0, 1}, salt, "bad KDF parameters: "},
      {{19456, kMaxIterations, 0}, salt, "bad KDF parameters: "},
      {{4, 2, kMaxLanes}, salt, "bad KDF parameters: "},
  };
  for (const auto& c : cases) {
    auto err = error_of([&] { derive_key(pw, c.salt, c.costs); });
    EXPECT_TRUE(err.starts_with(c.want_prefix)) << err;
    EXPECT_GT(err.size(), c.want_prefix.size()) << "the reason is appended";
  }
  // Eight KiB per lane is enough.
  EXPECT_NO_THROW(derive_key(pw, salt, KdfCosts{16, 1, 2}));
  // Same inputs, same key; another salt or password, another key.
  KdfCosts small{64, 1, 1};
  auto k = derive_key(pw, salt, small);
  EXPECT_EQ(k, derive_key(pw, salt, small));
  EXPECT_NE(k, derive_key(pw, bytes("fedcba9876543210"), small));
  EXPECT_NE(k, derive_key(bytes("Password"), salt, small));
}

TEST(VaultStore, SealedValuesOpenOnlyWhenWhole) {
  VaultKey key{}, other{};
  key[0] = 1;
  other[0] = 2;
  auto sealed = encrypt(key, bytes("s3cret"));
  EXPECT_EQ(sealed.nonce.size(), 12u);
  EXPECT_EQ(sealed.ct.size(), 6u + 16u);
  EXPECT_EQ(decrypt(key, sealed.nonce, sealed.ct).bytes(), bytes("s3cret"));
  EXPECT_NE(encrypt(key, bytes("s3cret")).nonce, sealed.nonce) << "every sealing draws a fresh nonce";

  auto tampered = sealed.ct;
  tampered.at(sealed.ct.size() - 1) ^= 1;
  auto flipped_body = sealed.ct;
  flipped_body.front() ^= 1;
  struct Case {
    const char* what;
    VaultKey k;
    std::vector<std::uint8_t> nonce, ct;
  } cases[] = {
      {"nonce of 11 bytes", key, std::vector<std::uint8_t>(11), sealed.ct},
      {"nonce of 13 bytes", key, std::vector<std::uint8_t>(13), sealed.ct},
      {"ciphertext of 15 bytes", key, sealed.nonce, std::vector<std::uint8_t>(15)},
      {"damaged tag", key, sealed.nonce, tampered},
      {"damaged ciphertext", key, sealed.nonce, flipped_body},
      {"wrong key", other, sealed.nonce, sealed.ct},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { decrypt(c.k, c.nonce, c.ct); }), "decryption failed (wrong master password?)") << c.what;

  // Sixteen bytes are a bare tag: the empty plaintext.
  auto empty = encrypt(key, {});
  EXPECT_TRUE(decrypt(key, empty.nonce, empty.ct).bytes().empty());
}

TEST(VaultStore, OptionalSecretsSkipEmptyTextAndReplaceInvalidUtf8) {
  VaultKey key{};
  EXPECT_FALSE(encrypt_optional(key, std::nullopt));
  EXPECT_FALSE(encrypt_optional(key, std::string()));
  auto sealed = encrypt_optional(key, std::string("pw"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(decrypt_optional(key, sealed->nonce, sealed->ct), "pw");
  EXPECT_EQ(decrypt_optional(key, std::nullopt, sealed->ct), std::nullopt);
  EXPECT_EQ(decrypt_optional(key, sealed->nonce, std::nullopt), std::nullopt);

  auto foreign = encrypt(key, bytes("a\xff" "b\xc3"));
  EXPECT_EQ(decrypt_optional(key, foreign.nonce, foreign.ct), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// The bytes a saved connection's tag covers. Tags already in vaults were made over exactly this
// layout, so it never changes: every field with an eight-byte big-endian length, and a present or
// absent mark before each sealed value.
TEST(VaultStore, RecordBindingKeepsItsByteLayout) {
  ConnectionFields f;
  f.id = "c1";
  f.name = "n";
  f.protocol = "ssh";
  f.host = std::string(300, 'h');
  f.port = 22;
  f.auth_kind = "password";
  f.secret_nonce = bytes("N");
  f.secret_ct = std::vector<std::uint8_t>{};  // present, and empty
  std::vector<std::uint8_t> want;
  auto add = [&](std::vector<std::uint8_t> b) { want.insert(want.end(), b.begin(), b.end()); };
  add({0, 0, 0, 0, 0, 0, 0, 25});
  add(bytes("vorlinde saved connection"));
  add({0, 0, 0, 0, 0, 0, 0, 2, 'c', '1', 0, 0, 0, 0, 0, 0, 0, 1, 'n', 0, 0, 0, 0, 0, 0, 0, 3, 's', 's', 'h'});
  add({0, 0, 0, 0, 0, 0, 1, 44});
  add(std::vector<std::uint8_t>(300, 'h'));
  add({0, 0, 0, 0, 0, 0, 0, 2, '2', '2', 0, 0, 0, 0, 0, 0, 0, 0});  // port as decimal text, empty user name
  add({0, 0, 0, 0, 0, 0, 0, 8});
  add(bytes("password"));
  add({1, 0, 0, 0, 0, 0, 0, 0, 1, 'N', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(record_binding(f), want);
}

// What the status reads from the file before any password: only a missing or empty file is no
// vault; a file that cannot be looked at is a vault that is damaged.
TEST(VaultStore, FilesThatCannotBeReadCountAsVaults) {
  vl::test::TempDir dir;
  const auto root = dir.path();
  std::ofstream(root / "empty.db").flush();
  std::ofstream(root / "plain-file") << "not a folder";
  std::filesystem::create_directory(root / "folder.db");
  // Short files of garbage (a copy cut off, a stray write): SQLite reads a one-byte file as an
  // empty one, but it holds something that is not ours to build over.
  std::ofstream(root / "one-byte.db") << "x";
  std::ofstream(root / "two-bytes.db") << "xy";
  std::ofstream(root / "ninety-nine.db") << std::string(99, 'x');
  std::ofstream(root / "header-only.db") << std::string("SQLite format 3", 16);
  struct Case {
    std::filesystem::path path;
    bool exists;
    bool damaged;
  } cases[] = {
      {root / "missing.db", false, false},
      {root / "empty.db", false, false},
      {root / "plain-file" / "vault.db", true, true},  // stat fails, not for absence
      {root / "folder.db", true, true},
      {root / "one-byte.db", true, true},
      {root / "two-bytes.db", true, true},
      {root / "ninety-nine.db", true, true},
      {root / "header-only.db", true, true},
  };
  // A vault that another window holds locked for writing exists, undamaged.
  sqlite3* held = nullptr;
  ASSERT_EQ(sqlite3_open((root / "held.db").c_str(), &held), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(held,
                         "CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB); INSERT INTO meta VALUES ('salt', x'00');"
                         "BEGIN EXCLUSIVE; INSERT INTO meta VALUES ('other', x'00');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto busy = examine_vault_file(root / "held.db");
  EXPECT_TRUE(busy.exists);
  EXPECT_FALSE(busy.damage) << *busy.damage;
  sqlite3_close(held);
  for (const auto& c : cases) {
    auto found = examine_vault_file(c.path);
    EXPECT_EQ(found.exists, c.exists) << c.path;
    EXPECT_EQ(found.damage.has_value(), c.damaged) << c.path << ": " << found.damage.value_or("");
  }
}

}  // namespace
}  // namespace vl::vault
