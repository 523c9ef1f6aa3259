#include "support/minisign_signer.hpp"

#include "updater/minisign.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vl::test {

MinisignSigner::MinisignSigner() {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::size_t len = public_.size();
  if (!key_ || EVP_PKEY_get_raw_public_key(key_, public_.data(), &len) != 1 || len != 32 ||
      RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) != 1)
    throw std::runtime_error("cannot make an Ed25519 key");
}

MinisignSigner::~MinisignSigner() { EVP_PKEY_free(key_); }

std::string MinisignSigner::public_key_file() const {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  raw.append(reinterpret_cast<const char*>(public_.data()), public_.size());
  return "untrusted comment: minisign public key: " + minisign_key_id_hex(key_id_) + "\n" + base64_encode(raw) +
         "\n";
}

std::string MinisignSigner::public_key_config() const { return base64_encode(public_key_file()); }

std::string MinisignSigner::raw_sign(std::string_view msg) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1 &&
            len == 64;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("cannot sign");
  return sig;
}

std::string MinisignSigner::sign(std::string_view data, const SignOptions& opts) const {
  std::string signature;
  if (opts.prehashed) {
    unsigned char digest[64];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
      throw std::runtime_error("cannot hash");
    signature = raw_sign(std::string_view(reinterpret_cast<const char*>(digest), n));
  } else {
    signature = raw_sign(data);
  }
  const auto& id = opts.key_id ? *opts.key_id : key_id_;
  std::string blob = opts.prehashed ? "ED" : "Ed";
  blob.append(reinterpret_cast<const char*>(id.data()), id.size());
  blob += signature;
  std::string global = raw_sign(signature + opts.trusted_comment);
  return "untrusted comment: signature from minisign secret key\n" + base64_encode(blob) +
         "\ntrusted comment: " + opts.trusted_comment + "\n" + base64_encode(global) + "\n";
}

}  // namespace vl::test
