// Test-side minisign signer: an Ed25519 key pair made with OpenSSL, written out as minisign
// public-key and signature files (the minisign program itself is not needed).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace vl::test {

struct SignOptions {
  bool prehashed = false;                       // "ED": sign BLAKE2b-512 of the data
  std::string trusted_comment = "timestamp:1767225600\tfile:vorlinde";
  std::optional<std::array<std::uint8_t, 8>> key_id = std::nullopt;  // write another key id than the key's
};

class MinisignSigner {
 public:
  MinisignSigner();  // a fresh random key pair and key id
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }
  // The two-line public-key file.
  std::string public_key_file() const;
  // The key file Base64-encoded, as the configuration stores it.
  std::string public_key_config() const;
  // The four-line signature file over `data`.
  std::string sign(std::string_view data, const SignOptions& opts = {}) const;

 private:
  std::string raw_sign(std::string_view msg) const;
  EVP_PKEY* key_ = nullptr;
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_{};
};

}  // namespace vl::test
