#include "updater/minisign.hpp"
#include "lib/text.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vl {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// A signature file far beyond this is not one (a long trusted comment is still allowed).
constexpr std::size_t kMaxSignatureText = 64 * 1024;

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const void* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, static_cast<const unsigned char*>(msg), len) == 1;
}

bool blake2b512(std::string_view data, std::array<std::uint8_t, 64>* out) {
  unsigned int n = 0;
  return EVP_Digest(data.data(), data.size(), out->data(), &n, EVP_blake2b512(), nullptr) == 1 && n == 64;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& dst, const std::string& src, std::size_t offset) {
  std::memcpy(dst.data(), src.data() + offset, N);
}

bool fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = b64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits beyond the data must be zero, so every byte string has exactly one encoding.
    if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::string minisign_key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out.push_back(kHex[key_id[i] >> 4]);
    out.push_back(kHex[key_id[i] & 15]);
  }
  return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string* error) {
  auto reject = [&](const char* why) -> std::optional<MinisignPublicKey> {
    if (error) *error = why;
    return std::nullopt;
  };
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::string decoded_file;
  std::string_view key_line = text;
  if (text.find('\n') == std::string_view::npos && text.substr(0, kUntrusted.size()) != kUntrusted) {
    // Either the bare key line or the whole key file in Base64.
    auto raw = base64_decode_strict(text);
    if (!raw) return reject("public key is not valid Base64");
    if (raw->substr(0, kUntrusted.size()) == kUntrusted) {
      decoded_file = std::move(*raw);
      text = decoded_file;
    }
  }
  if (text.find('\n') != std::string_view::npos || text.substr(0, kUntrusted.size()) == kUntrusted) {
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
      return reject("public key is not in minisign format");
    key_line = lines[1];
  }
  auto raw = base64_decode_strict(key_line);
  if (!raw) return reject("public key is not valid Base64");
  if (raw->size() != 42) return reject("public key has the wrong length");
  if (raw->compare(0, 2, "Ed") != 0) return reject("public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  copy_to(key.key_id, *raw, 2);
  copy_to(key.key, *raw, 10);
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text, std::string* error) {
  auto reject = [&](const char* why) -> std::optional<MinisignSignature> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (text.size() > kMaxSignatureText) return reject("signature is too long");
  auto lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return reject("signature is not in minisign format");
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted || lines[2].substr(0, kTrusted.size()) != kTrusted)
    return reject("signature is not in minisign format");
  auto sig = base64_decode_strict(lines[1]);
  if (!sig) return reject("signature is not valid Base64");
  if (sig->size() != 74) return reject("signature has the wrong length");
  MinisignSignature out;
  if (sig->compare(0, 2, "Ed") == 0) {
    out.prehashed = false;
  } else if (sig->compare(0, 2, "ED") == 0) {
    out.prehashed = true;
  } else {
    return reject("signature algorithm is not supported");
  }
  copy_to(out.key_id, *sig, 2);
  copy_to(out.signature, *sig, 10);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode_strict(lines[3]);
  if (!global) return reject("trusted comment signature is not valid Base64");
  if (global->size() != 64) return reject("trusted comment signature has the wrong length");
  copy_to(out.global_signature, *global, 0);
  return out;
}

bool minisign_verify(const MinisignPublicKey& key, std::string_view signature_text, std::string_view data,
                     std::string* error, std::string* trusted_comment) {
  std::string why;
  auto sig = parse_minisign_signature(signature_text, &why);
  if (!sig) {
    if (error) *error = why;
    return false;
  }
  if (sig->key_id != key.key_id)
    return fail(error, "signature was made with a different key");
  bool ok;
  if (sig->prehashed) {
    std::array<std::uint8_t, 64> digest{};
    if (!blake2b512(data, &digest)) return fail(error, "cannot hash the file");
    ok = ed25519_verify(key.key, sig->signature.data(), digest.data(), digest.size());
  } else {
    ok = ed25519_verify(key.key, sig->signature.data(), data.data(), data.size());
  }
  if (!ok) return fail(error, "signature does not match the file");
  std::string signed_comment(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  signed_comment += sig->trusted_comment;
  if (!ed25519_verify(key.key, sig->global_signature.data(), signed_comment.data(), signed_comment.size()))
    return fail(error, "trusted comment signature does not match");
  if (trusted_comment) *trusted_comment = std::move(sig->trusted_comment);
  return true;
}

std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name) {
  std::optional<std::string> found;
  for (std::size_t start = 0; start <= comment.size();) {
    std::size_t end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(start, end - start);
    if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == ':') {
      if (found) return std::nullopt;
      found = std::string(field.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return found;
}

bool minisign_verify(std::string_view public_key_text, std::string_view signature_text, std::string_view data,
                     std::string* error) {
  std::string why;
  auto key = parse_minisign_public_key(public_key_text, &why);
  if (!key) {
    if (error) *error = why;
    return false;
  }
  return minisign_verify(*key, signature_text, data, error);
}

}  // namespace vl
