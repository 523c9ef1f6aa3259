// SSH key generation, checked by OpenSSH's own ssh-keygen.
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace vl::test {
namespace {

struct Pair {
  std::string private_key, public_key;
};

Pair generate(TestApp& t, const std::string& type) {
  auto r = t.call("generate_ssh_key", {{"keyType", type}});
  EXPECT_TRUE(r.ok()) << type << ": " << r.error_text();
  if (!r.ok()) return {};
  std::vector<std::string> keys;
  for (auto& [k, v] : r.json().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"privateKey", "publicKey"}));
  return {r.json()["privateKey"], r.json()["publicKey"]};
}

// Writes the private key where ssh-keygen will read it (it insists on mode 0600).
std::string key_file(TestApp& t, const std::string& text) {
  auto path = (t.data_dir() / "id_test").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), 0600);
  return path;
}

void expect_armour(const std::string& text) {
  const std::string head = "-----BEGIN OPENSSH PRIVATE KEY-----\n", tail = "-----END OPENSSH PRIVATE KEY-----\n";
  ASSERT_TRUE(text.starts_with(head));
  ASSERT_TRUE(text.ends_with(tail));
  std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
  std::size_t start = 0;
  while (start < body.size()) {
    auto nl = body.find('\n', start);
    ASSERT_NE(nl, std::string::npos) << "every line ends in a line feed";
    auto len = nl - start;
    if (nl + 1 < body.size()) EXPECT_EQ(len, 70u) << "all lines but the last hold 70 characters";
    else EXPECT_LE(len, 70u);
    start = nl + 1;
  }
}

TEST(Keygen, OpenSshReadsTheKeysAndDerivesTheSamePublicLine) {
  TestApp t;
  struct Case {
    std::string type;
    std::string line_pattern;
    std::string fingerprint_suffix;
  } cases[] = {
      {"ed25519", "ssh-ed25519 [A-Za-z0-9+/]{68}", "(ED25519)"},
      {"Ed25519", "ssh-ed25519 [A-Za-z0-9+/]{68}", "(ED25519)"},  // the type in any case
      {"rsa", "ssh-rsa [A-Za-z0-9+/]+=*", "(RSA)"},
  };
  for (const auto& c : cases) {
    auto pair = generate(t, c.type);
    EXPECT_TRUE(std::regex_match(pair.public_key, std::regex(c.line_pattern))) << pair.public_key;
    expect_armour(pair.private_key);
    auto file = key_file(t, pair.private_key);
    EXPECT_EQ(sh_out("ssh-keygen -y -f " + file + " 2>&1"), pair.public_key + "\n") << c.type;
    // The terminal's SSH client decodes it as well.
    ssh_key decoded = nullptr;
    EXPECT_EQ(ssh_pki_import_privkey_base64(pair.private_key.c_str(), nullptr, nullptr, nullptr, &decoded), SSH_OK);
    ssh_key_free(decoded);
    // Modulus size and an empty comment, as OpenSSH sees them.
    auto fp = sh_out("ssh-keygen -l -f " + file + " 2>&1");
    EXPECT_TRUE(fp.starts_with(c.type == "rsa" ? "4096 SHA256:" : "256 SHA256:")) << fp;
    EXPECT_TRUE(fp.ends_with("  " + c.fingerprint_suffix + "\n")) << fp;
  }
  // The RSA public exponent, as OpenSSH exports it and OpenSSL reads it back.
  auto rsa = generate(t, "RSA");
  auto file = key_file(t, rsa.private_key);
  auto text = sh_out("ssh-keygen -e -m PEM -f " + file + " | openssl rsa -RSAPublicKey_in -noout -text 2>&1");
  EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos) << text;
}

TEST(Keygen, EveryCallMakesANewPair) {
  TestApp t;
  auto a = generate(t, "ed25519"), b = generate(t, "ed25519");
  EXPECT_NE(a.public_key, b.public_key);
  EXPECT_NE(a.private_key, b.private_key);
}

TEST(Keygen, UnsupportedTypesAreNamedUnchanged) {
  TestApp t;
  for (std::string type : {" ed25519", "dsa", "ecdsa", "rsa2048", "", "ed25519 "})
    EXPECT_EQ(t.call("generate_ssh_key", {{"keyType", type}}).error_text(), "Unsupported key type: " + type);
  EXPECT_EQ(t.call("generate_ssh_key").error_text(), "command generate_ssh_key missing required key keyType");
}

}  // namespace
}  // namespace vl::test
