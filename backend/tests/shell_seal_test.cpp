// The seal of the window's bridge: the test plays the page with OpenSSL (ECDH P-256, the same key
// derivation, AES-256-GCM), as the page does with WebCrypto.
#include "shell/call_seal.hpp"
#include "support/vault_support.hpp"
#include "updater/minisign.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace vl::shell {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The page's side of one exchange: its key pair, and the key it derives with the window's answer.
struct Page {
  Pkey own{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  VaultKey key{};

  std::string public_key() const {
    unsigned char pub[65];
    std::size_t len = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(own.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len), 1);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(pub), len));
  }

  void agree(const std::string& shell_key_b64) {
    auto point = base64_decode_strict(shell_key_b64);
    ASSERT_TRUE(point);
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* peer = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(pc), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(pc, &peer, EVP_PKEY_PUBLIC_KEY, params), 1);
    EVP_PKEY_CTX_free(pc);
    EVP_PKEY_CTX* dc = EVP_PKEY_CTX_new(own.get(), nullptr);
    std::uint8_t shared[32];
    std::size_t len = sizeof shared;
    ASSERT_EQ(EVP_PKEY_derive_init(dc), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(dc, peer), 1);
    ASSERT_EQ(EVP_PKEY_derive(dc, shared, &len), 1);
    EVP_PKEY_CTX_free(dc);
    EVP_PKEY_free(peer);
    ASSERT_TRUE(derive_seal_key(shared, len, key));
  }

  // {iv, ct} as the page sends a sealed field; `flip` changes one bit of the ciphertext at that index.
  std::pair<std::string, std::string> seal(std::string_view plain, std::string_view aad, int flip = -1) const {
    unsigned char iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string ct(plain.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(ct.data());
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), iv);
    EVP_EncryptUpdate(c, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(c, out, &n, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(c, out + n, &n);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out + plain.size());
    EVP_CIPHER_CTX_free(c);
    if (flip >= 0) ct[static_cast<std::size_t>(flip)] ^= 1;
    return {base64_encode(std::string_view(reinterpret_cast<const char*>(iv), sizeof iv)), base64_encode(ct)};
  }

  std::optional<std::string> open(const Json& sealed, std::string_view aad) const {
    auto iv = base64_decode_strict(sealed["iv"].get<std::string>());
    auto ct = base64_decode_strict(sealed["ct"].get<std::string>());
    if (!iv || !ct || ct->size() < 16) return std::nullopt;
    std::string plain(ct->size() - 16, '\0');
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    auto* in = reinterpret_cast<unsigned char*>(ct->data());
    bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), reinterpret_cast<unsigned char*>(iv->data())) &&
              EVP_DecryptUpdate(c, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) &&
              EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain.data()), &n, in, static_cast<int>(plain.size())) &&
              EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, in + plain.size()) &&
              EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(plain.data()) + n, &n) > 0;
    EVP_CIPHER_CTX_free(c);
    if (!ok) return std::nullopt;
    return plain;
  }
};

struct Agreed {
  CallSeal seal;
  Page page;
  std::uint64_t epoch = 0;
  Agreed() {
    std::string error;
    auto made = seal.exchange(page.public_key(), &error);
    EXPECT_TRUE(made) << error;
    if (!made) return;
    page.agree(made->shell_key);
    epoch = made->epoch;
  }
};

// A secret the page sealed opens for the call, command and field it was sealed for, and for no
// other, nor once anything in it has changed.
TEST(ShellSeal, OpensOnlyWhatWasSealedForThatCallCommandAndField) {
  Agreed a;
  const std::string secret = "correct horse battery staple \xc3\xa9";
  const std::string aad = argument_aad("abc-1", "vault_unlock", "master");
  auto [iv, ct] = a.page.seal(secret, aad);
  std::string out;
  ASSERT_EQ(a.seal.open(a.epoch, iv, ct, aad, out), CallSeal::Opened::ok);
  EXPECT_EQ(out, secret);

  struct Case {
    const char* what;
    std::string iv, ct, aad;
  };
  auto tampered_ct = a.page.seal(secret, aad, 3).second;
  auto tampered_tag = a.page.seal(secret, aad, static_cast<int>(secret.size()) + 2).second;
  Page stranger;  // another page's key, never agreed with this window
  stranger.key.fill(7);
  const std::vector<Case> refused = {
      {"another call", iv, ct, argument_aad("abc-2", "vault_unlock", "master")},
      {"another command", iv, ct, argument_aad("abc-1", "snmp_get", "master")},
      {"another field", iv, ct, argument_aad("abc-1", "vault_unlock", "community")},
      {"a changed ciphertext", iv, tampered_ct, aad},
      {"a changed tag", iv, tampered_tag, aad},
      {"a short ciphertext", iv, base64_encode("short"), aad},
      {"no Base64", iv, "%%%", aad},
      {"another key", stranger.seal(secret, aad).first, stranger.seal(secret, aad).second, aad},
  };
  for (const auto& c : refused) {
    std::string got = "left over";
    EXPECT_EQ(a.seal.open(a.epoch, c.iv, c.ct, c.aad, got), CallSeal::Opened::refused) << c.what;
    EXPECT_EQ(got, "") << c.what;
  }
}

// Once retired (the vault was locked, the page went), nothing sealed before opens: not with the
// epoch it was sealed under, not after a new exchange; and the window seals no answer.
TEST(ShellSeal, NothingSealedBeforeTheLockOpensAfterIt) {
  Agreed a;
  const std::string aad = argument_aad("abc-1", "save_connection", "secret");
  auto [iv, ct] = a.page.seal("ssh password", aad);
  a.seal.retire();
  std::string out;
  EXPECT_EQ(a.seal.open(a.epoch, iv, ct, aad, out), CallSeal::Opened::retired);
  EXPECT_FALSE(a.seal.epoch());
  EXPECT_FALSE(a.seal.seal("answer", answer_aad("abc-1", "list_backups"), a.epoch));

  // The page agrees anew: the replayed ciphertext is refused under the old epoch and under the new one.
  Page again;
  std::string error;
  auto made = a.seal.exchange(again.public_key(), &error);
  ASSERT_TRUE(made) << error;
  again.agree(made->shell_key);
  EXPECT_GT(made->epoch, a.epoch);
  EXPECT_EQ(a.seal.open(a.epoch, iv, ct, aad, out), CallSeal::Opened::retired);
  EXPECT_EQ(a.seal.open(made->epoch, iv, ct, aad, out), CallSeal::Opened::refused);
  auto [iv2, ct2] = again.seal("ssh password", aad);
  EXPECT_EQ(a.seal.open(made->epoch, iv2, ct2, aad, out), CallSeal::Opened::ok);
  EXPECT_EQ(out, "ssh password");
}

// An answer the window seals opens in the page for its own call only.
TEST(ShellSeal, AnswersOpenInThePageForTheirOwnCall) {
  Agreed a;
  const std::string config = "hostname r1\nsnmp-server community s3cret RO\n";
  auto sealed = a.seal.seal(config, answer_aad("abc-7", "list_backups"), a.epoch);
  ASSERT_TRUE(sealed);
  EXPECT_EQ((*sealed)["e"], a.epoch);
  EXPECT_EQ(sealed->dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(a.page.open(*sealed, answer_aad("abc-7", "list_backups")), config);
  EXPECT_EQ(a.page.open(*sealed, answer_aad("abc-8", "list_backups")), std::nullopt);
}

// An answer whose call came with a key that was retired before the answer was ready (a backup that
// ran while the vault was locked) is sealed under no key: not under the old one, and not under the
// one the page agreed after the lock either, with which it would open in a page whose vault is
// locked. An answer whose call came with the current key is sealed as usual.
TEST(ShellSeal, AnAnswerIsSealedOnlyUnderTheKeyItsCallCameWith) {
  Agreed a;
  const std::string config = "hostname r1\nsnmp-server community s3cret RO\n";
  const std::string aad = answer_aad("abc-9", "run_ssh_backup");
  const std::uint64_t call_epoch = a.epoch;  // the backup's call arrives
  a.seal.retire();                            // the vault is locked while it runs
  Page after;                                 // the page agrees a new key
  std::string error;
  auto made = a.seal.exchange(after.public_key(), &error);
  ASSERT_TRUE(made) << error;
  after.agree(made->shell_key);

  EXPECT_FALSE(a.seal.seal(config, aad, call_epoch)) << "sealed under the key agreed after the call";
  for (std::uint64_t stale : {std::uint64_t{0}, call_epoch, made->epoch + 1})
    EXPECT_FALSE(a.seal.seal(config, aad, stale)) << stale;

  auto fresh = a.seal.seal(config, aad, made->epoch);
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["e"], made->epoch);
  EXPECT_EQ(after.open(*fresh, aad), config);
}

// The window drops the key when it is asked to lock, and the vault locks a moment later on another
// thread. Calls the page sealed with the old key come back refused, and the page agrees a new key
// at once, often before that lock is done: the new key outlives the lock it came after, so the
// calls sent again with it go through. A lock that comes later still drops it, and so does a lock
// asked for that never came (the count can then no longer tell a new key from an old one).
TEST(ShellSeal, AKeyAgreedWhileALockIsBeingMadeOutlivesThatLock) {
  std::atomic<std::uint64_t> locks{0};
  CallSeal seal;
  seal.follow_locks(&locks);
  const std::string aad = argument_aad("abc-1", "vault_unlock", "master");
  auto agree = [&](Page& page) {
    std::string error;
    auto made = seal.exchange(page.public_key(), &error);
    EXPECT_TRUE(made) << error;
    if (!made) return std::uint64_t{0};
    page.agree(made->shell_key);
    return made->epoch;
  };
  auto opens = [&](const Page& page, std::uint64_t epoch) {
    auto [iv, ct] = page.seal("master password", aad);
    std::string out;
    return seal.open(epoch, iv, ct, aad, out);
  };

  struct Case {
    const char* name;
    int locks_asked;  // vault_lock calls in flight at once
    int locks_made;   // how many of them locked before the page agreed again
  };
  for (const Case c : {Case{"the lock is made after the new key", 1, 0}, Case{"two locks, both after", 2, 0},
                       Case{"two locks, one before and one after", 2, 1}, Case{"the lock is made before", 1, 1}}) {
    SCOPED_TRACE(c.name);
    Page before;
    const auto old_epoch = agree(before);
    for (int i = 0; i < c.locks_asked; ++i) seal.retire_before_lock();
    EXPECT_EQ(opens(before, old_epoch), CallSeal::Opened::retired);
    for (int i = 0; i < c.locks_made; ++i) locks.fetch_add(1);
    Page after;
    const auto epoch = agree(after);
    for (int i = c.locks_made; i < c.locks_asked; ++i) locks.fetch_add(1);
    for (int i = 0; i < c.locks_asked; ++i) seal.lock_settled();
    EXPECT_EQ(opens(after, epoch), CallSeal::Opened::ok);
    locks.fetch_add(1);  // a lock nobody asked the window for: the vault replaced by another copy
    EXPECT_EQ(opens(after, epoch), CallSeal::Opened::retired);
  }

  // A lock asked for that ends without locking: the key agreed meanwhile is dropped when it ends,
  // and the next real lock still drops the one agreed after that.
  Page before;
  agree(before);
  seal.retire_before_lock();
  Page meanwhile;
  const auto meanwhile_epoch = agree(meanwhile);
  seal.lock_settled();
  EXPECT_EQ(opens(meanwhile, meanwhile_epoch), CallSeal::Opened::retired);
  Page next;
  const auto next_epoch = agree(next);
  EXPECT_EQ(opens(next, next_epoch), CallSeal::Opened::ok);
  locks.fetch_add(1);
  EXPECT_EQ(opens(next, next_epoch), CallSeal::Opened::retired);
}

// What the window takes as the page's key.
TEST(ShellSeal, RefusesWhatIsNotAPageKey) {
  CallSeal seal;
  Page page;
  auto good = *base64_decode_strict(page.public_key());
  std::string off_curve = good;
  off_curve[40] ^= 1;
  std::string compressed = good.substr(0, 33);
  compressed[0] = 0x02;
  for (const auto& key : {std::string("not base64!"), base64_encode(""), base64_encode(off_curve),
                          base64_encode(compressed), base64_encode(std::string(65, '\x04'))}) {
    std::string error;
    EXPECT_FALSE(seal.exchange(key, &error)) << key;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(seal.epoch());
}

// What the window takes from the bridge's message: secrets only sealed, under the current seal, in
// the fields that go sealed; a call refused half-way keeps no secret it opened.
TEST(ShellSeal, CallsCarrySecretsOnlySealed) {
  Agreed a;
  auto field = [&](const std::string& id, const std::string& cmd, const std::string& name, const std::string& plain,
                   int flip = -1) {
    auto [iv, ct] = a.page.seal(plain, argument_aad(id, cmd, name), flip);
    return Json{{"iv", iv}, {"ct", ct}};
  };
  const Json e = a.epoch;
  struct Case {
    const char* what;
    std::string cmd;
    Json envelope, payload;
    std::optional<std::string> refusal;  // a part of the error, or nullopt when the call goes on
    Json opened;                         // the payload then
  };
  const std::vector<Case> cases = {
      {"a sealed master password", "vault_unlock", {{"seal", e}, {"sealed", {{"master", field("p-1", "vault_unlock", "master", "pw")}}}},
       Json::object(), std::nullopt, {{"master", "pw"}}},
      {"a password sealed, no passphrase", "save_connection",
       {{"seal", e}, {"sealed", {{"secret", field("p-1", "save_connection", "secret", "ssh pw")}}}},
       {{"keyPassphrase", nullptr}}, std::nullopt, {{"keyPassphrase", nullptr}, {"secret", "ssh pw"}}},
      {"a master password in the clear", "vault_init", {{"seal", e}}, {{"master", "pw"}}, "must be sealed", nullptr},
      {"a community in the clear", "snmp_walk", {{"seal", e}}, {{"community", "public"}}, "must be sealed", nullptr},
      {"a sealed field of another command", "snmp_get",
       {{"seal", e}, {"sealed", {{"master", field("p-1", "snmp_get", "master", "pw")}}}}, Json::object(),
       "not one that goes sealed", nullptr},
      {"sealed fields for a command without secrets", "list_connections",
       {{"seal", e}, {"sealed", {{"master", field("p-1", "list_connections", "master", "pw")}}}}, Json::object(),
       "takes no sealed arguments", nullptr},
      {"an old epoch", "vault_unlock", {{"seal", a.epoch - 1}, {"sealed", {{"master", field("p-1", "vault_unlock", "master", "pw")}}}},
       Json::object(), std::string(kRetiredSeal), nullptr},
      {"a sealed answer asked without a seal", "list_backups", Json::object(), {{"connectionId", "x"}},
       std::string(kRetiredSeal), nullptr},
      {"a sealed answer under the current seal", "list_backups", {{"seal", e}}, {{"connectionId", "x"}}, std::nullopt,
       {{"connectionId", "x"}}},
      {"a second field that does not open", "save_connection",
       {{"seal", e},
        {"sealed", {{"secret", field("p-1", "save_connection", "secret", "ssh password kept nowhere")},
                    {"keyPassphrase", field("p-1", "save_connection", "keyPassphrase", "phrase", 2)}}}},
       Json::object(), "could not be opened", {{"secret", ""}}},
      {"a command without secrets, as before", "list_connections", Json::object(), Json::object(), std::nullopt,
       Json::object()},
  };
  for (const auto& c : cases) {
    Json payload = c.payload;
    auto err = open_sealed_arguments(a.seal, c.cmd, "p-1", c.envelope, payload);
    if (c.refusal) {
      ASSERT_TRUE(err) << c.what;
      EXPECT_NE(err->find(*c.refusal), std::string::npos) << c.what << ": " << *err;
      if (!c.opened.is_null()) EXPECT_EQ(payload, c.opened) << c.what;
    } else {
      EXPECT_FALSE(err) << c.what << ": " << *err;
      EXPECT_EQ(payload, c.opened) << c.what;
    }
  }
}

// The table the bridge gets names every secret the interface sends.
TEST(ShellSeal, TableNamesTheSecretFields) {
  auto table = Json::parse(sealed_table_json());
  EXPECT_EQ(table["args"]["vault_init"], Json::array({"master"}));
  EXPECT_EQ(table["args"]["save_connection"], Json::array({"secret", "keyPassphrase"}));
  EXPECT_EQ(table["args"]["save_backup"], Json::array({"configText"}));
  EXPECT_EQ(table["args"]["snmp_walk"], Json::array({"community"}));
  EXPECT_EQ(table["retired"], std::string(kRetiredSeal));
  EXPECT_TRUE(answer_is_sealed("list_backups"));
  EXPECT_FALSE(answer_is_sealed("list_connections"));
}

}  // namespace
}  // namespace vl::shell

// The text of a sealed answer, written once at its final size, is the answer's JSON as the bridge
// sends any other: escapes, non-ASCII text, a byte that is no UTF-8 (replaced), numbers and nesting.
TEST(ShellSeal, SealedAnswerTextIsTheAnswersJson) {
  std::string long_config;
  for (int i = 0; i < 300; ++i) long_config += "interface Gi0/" + std::to_string(i) + "\n description \"port\"\t\\\n";
  const vl::Json cases[] = {
      nullptr,
      "",
      "enable secret x\n",
      "caf\xC3\xA9 \xE4\xB8\xAD \x01 \xFF end",
      vl::Json{{"privateKey", "-----BEGIN-----\nAAAA\n"}, {"publicKey", "ssh-ed25519 AAAA"}},
      vl::Json::array({vl::Json{{"id", "b1"}, {"configText", long_config}, {"createdAt", 1734480000}, {"size", -1.5}}}),
  };
  for (const auto& value : cases) {
    auto text = vl::shell::secret_json_text(value);
    EXPECT_EQ(text, value.dump(-1, ' ', false, vl::Json::error_handler_t::replace));
  }
}

// However the vault is locked (by the user, by an import, by bringing back the vault an import set
// aside), a key the page agreed before the lock opens and seals nothing afterwards; the page's
// next exchange makes one that does.
TEST(ShellSeal, EveryWayTheVaultLocksRetiresTheKey) {
  using vl::shell::CallSeal;
  namespace fs = std::filesystem;
  vl::test::TestApp other;
  vl::test::init_vault(other, "the other master password");
  ASSERT_TRUE(other.call("vault_lock").ok());
  const auto incoming = other.data_dir() / "incoming.db";
  fs::copy_file(vl::test::vault_file(other), incoming);

  vl::test::TestApp t;
  vl::test::init_vault(t);
  CallSeal seal;
  seal.follow_locks(&t.app().state<vl::VaultState>().locks);
  struct Way {
    const char* command;
    vl::Json args;
    const char* master;  // opens the vault this lock leaves
  };
  const Way ways[] = {
      {"vault_lock", vl::Json::object(), vl::test::kMaster},
      {"import_vault", {{"src", incoming.string()}}, "the other master password"},
      {"vault_restore", vl::Json::object(), vl::test::kMaster},
  };
  const std::string aad = vl::shell::argument_aad("abc-1", "save_connection", "secret");
  for (const auto& way : ways) {
    SCOPED_TRACE(way.command);
    vl::shell::Page page;
    std::string error, out;
    auto made = seal.exchange(page.public_key(), &error);
    ASSERT_TRUE(made) << error;
    page.agree(made->shell_key);
    auto [iv, ct] = page.seal("ssh password", aad);
    ASSERT_EQ(seal.open(made->epoch, iv, ct, aad, out), CallSeal::Opened::ok);

    auto locked = t.call(way.command, way.args);
    ASSERT_TRUE(locked.ok()) << locked.error_text();
    EXPECT_EQ(seal.open(made->epoch, iv, ct, aad, out), CallSeal::Opened::retired);
    EXPECT_FALSE(seal.epoch());
    EXPECT_FALSE(seal.seal("a configuration", vl::shell::answer_aad("abc-2", "list_backups"), made->epoch));

    // The page agrees anew, and the vault opens again for the next way.
    vl::shell::Page next;
    auto again = seal.exchange(next.public_key(), &error);
    ASSERT_TRUE(again) << error;
    next.agree(again->shell_key);
    auto [iv2, ct2] = next.seal("ssh password", aad);
    EXPECT_EQ(seal.open(again->epoch, iv2, ct2, aad, out), CallSeal::Opened::ok);
    auto unlocked = t.call("vault_unlock", {{"master", way.master}});
    ASSERT_TRUE(unlocked.ok()) << unlocked.error_text();
  }
}
