#include "vault/keygen.hpp"

#include "lib/command.hpp"
#include "platform/random.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace vl {

GeneratedKeyPair::~GeneratedKeyPair() { wipe_text(private_key); }

namespace {

using vault::SecretBytes;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// SSH wire encoding (RFC 4251) into a buffer that is wiped when dropped.
class Writer {
 public:
  void u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out_.bytes().push_back(static_cast<std::uint8_t>(v >> s));
  }
  void raw(std::span<const std::uint8_t> b) {
    // Reserve ahead so that growing never leaves an unwiped copy of key material behind.
    auto& v = out_.bytes();
    if (v.size() + b.size() > v.capacity()) {
      std::vector<std::uint8_t> bigger;
      bigger.reserve(std::max(v.capacity() * 2, v.size() + b.size() + 256));
      bigger.assign(v.begin(), v.end());
      SecretBytes old(std::move(v));
      v = std::move(bigger);
    }
    v.insert(v.end(), b.begin(), b.end());
  }
  void string(std::span<const std::uint8_t> b) {
    u32(static_cast<std::uint32_t>(b.size()));
    raw(b);
  }
  void string(std::string_view s) { string(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())); }
  // A non-negative multiple-precision integer: big-endian, a leading zero byte when the top bit
  // is set, no bytes at all for zero.
  void mpint(const BIGNUM* n) {
    int len = BN_num_bytes(n);
    SecretBytes b(std::vector<std::uint8_t>(static_cast<std::size_t>(len) + 1));
    BN_bn2bin(n, b.bytes().data() + 1);
    std::size_t start = (len > 0 && (b.bytes()[1] & 0x80)) ? 0 : 1;
    string(std::span(b.bytes()).subspan(start));
  }
  SecretBytes& bytes() { return out_; }
  const SecretBytes& bytes() const { return out_; }

 private:
  SecretBytes out_;
};

std::string base64(std::span<const std::uint8_t> b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The key's type name, public blob and private fields (after the type name) in OpenSSH's order.
struct KeyParts {
  std::string type;
  std::vector<std::uint8_t> public_blob;
  Writer private_fields;
};

KeyParts ed25519_parts(EVP_PKEY* key) {
  KeyParts k;
  k.type = "ssh-ed25519";
  std::vector<std::uint8_t> pub(32);
  SecretBytes priv(std::vector<std::uint8_t>(32));
  std::size_t pub_len = 32, priv_len = 32;
  if (EVP_PKEY_get_raw_public_key(key, pub.data(), &pub_len) != 1 ||
      EVP_PKEY_get_raw_private_key(key, priv.bytes().data(), &priv_len) != 1)
    throw CommandError("failed to encode public key: " + openssl_error());
  Writer blob;
  blob.string(k.type);
  blob.string(pub);
  k.public_blob = blob.bytes().bytes();
  k.private_fields.string(pub);
  // The private half is the seed followed by the public key.
  SecretBytes both(std::vector<std::uint8_t>(64));
  std::copy(priv.bytes().begin(), priv.bytes().end(), both.bytes().begin());
  std::copy(pub.begin(), pub.end(), both.bytes().begin() + 32);
  k.private_fields.string(both.bytes());
  return k;
}

Bn bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &n) != 1) throw CommandError("failed to encode private key: " + openssl_error());
  return Bn(n);
}

KeyParts rsa_parts(EVP_PKEY* key) {
  KeyParts k;
  k.type = "ssh-rsa";
  Bn n = bn_param(key, OSSL_PKEY_PARAM_RSA_N), e = bn_param(key, OSSL_PKEY_PARAM_RSA_E);
  Bn d = bn_param(key, OSSL_PKEY_PARAM_RSA_D), p = bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
  Bn q = bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2), iqmp = bn_param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  Writer blob;
  blob.string(k.type);
  blob.mpint(e.get());
  blob.mpint(n.get());
  k.public_blob = blob.bytes().bytes();
  for (const BIGNUM* v : {n.get(), e.get(), d.get(), iqmp.get(), p.get(), q.get()}) k.private_fields.mpint(v);
  return k;
}

// The unencrypted openssh-key-v1 container around one key, with an empty comment, armoured.
std::string armour_private(const KeyParts& k) {
  Writer inner;
  std::uint8_t check[4];
  random_bytes(check);
  inner.raw(check);
  inner.raw(check);
  inner.string(k.type);
  inner.raw(k.private_fields.bytes().bytes());
  inner.string(std::string_view{});  // comment
  for (std::uint8_t pad = 1; inner.bytes().bytes().size() % 8 != 0; ++pad) inner.raw(std::span(&pad, 1));

  Writer outer;
  static constexpr char kMagic[] = "openssh-key-v1";  // written with its terminating zero byte
  outer.raw(std::span(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic));
  outer.string("none");
  outer.string("none");
  outer.string(std::string_view{});
  outer.u32(1);
  outer.string(k.public_blob);
  outer.string(inner.bytes().bytes());

  std::string body = base64(outer.bytes().bytes());
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  text.reserve(body.size() + body.size() / 70 + 80);
  for (std::size_t i = 0; i < body.size(); i += 70) {
    text.append(body, i, 70);
    text += '\n';
  }
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  wipe_text(body);
  return text;
}

Pkey make_ed25519() {
  std::uint8_t seed[32];
  random_bytes(seed);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed));
  OPENSSL_cleanse(seed, sizeof seed);
  if (!key) throw CommandError("failed to encode private key: " + openssl_error());
  return key;
}

Pkey make_rsa() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 4096) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    throw CommandError("failed to generate RSA key: " + openssl_error());
  return Pkey(raw);  // the default public exponent is 65537
}

}  // namespace

GeneratedKeyPair generate_ssh_key(const std::string& key_type) {
  std::string lower = key_type;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  Pkey key;
  KeyParts parts;
  if (lower == "ed25519") {
    key = make_ed25519();
    parts = ed25519_parts(key.get());
  } else if (lower == "rsa") {
    key = make_rsa();
    parts = rsa_parts(key.get());
  } else {
    throw CommandError("Unsupported key type: " + key_type);
  }
  GeneratedKeyPair out;
  out.private_key = armour_private(parts);
  out.public_key = parts.type + " " + base64(parts.public_blob);
  return out;
}

VL_COMMAND_ASYNC(generate_ssh_key) {
  auto key_type = inv.text("keyType");
  // RSA prime search takes seconds: keep it off the runtime's threads. A CommandError thrown
  // there comes back here and is the answer.
  auto pair = co_await on_blocking_pool(inv.app(), [&key_type] { return generate_ssh_key(key_type); });
  // Room for both first: an object that grows copies what it holds and leaves the old copy behind.
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(2);
  out["privateKey"] = std::move(pair.private_key);
  out["publicKey"] = pair.public_key;
  co_return ok(std::move(out));
}

}  // namespace vl
