// minisign signatures (Ed25519): public keys, signature files and their verification.
//
// Public key: "untrusted comment: ..." line, then Base64 of "Ed" + 8-byte key id + 32-byte key.
// The whole two-line text may itself be Base64-encoded (as it is stored in the configuration);
// the bare Base64 key line is accepted as well.
//
// Signature file, four lines:
//   untrusted comment: <text>
//   Base64 of algorithm ("Ed": over the file; "ED": over BLAKE2b-512 of the file)
//             + 8-byte key id + 64-byte signature
//   trusted comment: <text>
//   Base64 of the 64-byte global signature over (signature || trusted comment text)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Parse failures answer nullopt and put a short reason into *error.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string* error);
std::optional<MinisignSignature> parse_minisign_signature(std::string_view text, std::string* error);

// True only when the signature file is well formed, names the key's id, its signature over
// `data` verifies, and its global signature over the trusted comment verifies. On false,
// *error (when given) says why. On true, *trusted_comment (when given) receives the comment the
// key vouches for.
bool minisign_verify(const MinisignPublicKey& key, std::string_view signature_text, std::string_view data,
                     std::string* error = nullptr, std::string* trusted_comment = nullptr);
// The same with the public key given as text.
bool minisign_verify(std::string_view public_key_text, std::string_view signature_text, std::string_view data,
                     std::string* error = nullptr);

// The value of one "name:value" field of a trusted comment, whose fields minisign separates by
// tabs ("timestamp:1767225600\tfile:vorlinde-0.2.0-linux-x86_64\thashed"). nullopt when the
// field is missing or appears more than once.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name);

// Standard Base64 with padding; decoding refuses anything else (white space included).
std::optional<std::string> base64_decode_strict(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The key id as minisign prints it: 16 upper-case hex digits, little-endian.
std::string minisign_key_id_hex(const std::array<std::uint8_t, 8>& key_id);

}  // namespace vl
