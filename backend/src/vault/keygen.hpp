// SSH key pairs for public-key authentication: Ed25519 or RSA 4096, written in OpenSSH's own
// private-key form ("openssh-key-v1", unencrypted) and as an authorized-keys line.
#pragma once

#include <string>

namespace vl {

struct GeneratedKeyPair {
  std::string private_key;  // armoured text, lines of 70 characters, each ending in "\n"
  std::string public_key;   // "ssh-ed25519 AAAA..." or "ssh-rsa AAAA...", no comment, no line end

  GeneratedKeyPair() = default;
  GeneratedKeyPair(GeneratedKeyPair&&) = default;
  GeneratedKeyPair& operator=(GeneratedKeyPair&&) = default;
  ~GeneratedKeyPair();
};

// `key_type` is "ed25519" or "rsa" in any letter case. Throws CommandError with the user's text.
GeneratedKeyPair generate_ssh_key(const std::string& key_type);

}  // namespace vl
