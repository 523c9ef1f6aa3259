// On its own, so that the SSH fetch helper can have it without the rest of the vault.
#include "vault/vault.hpp"

#include <openssl/crypto.h>

namespace vl {

void wipe_text(std::string& s) noexcept {
  // Grow to the whole buffer first so that bytes beyond the current length are covered too.
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace vl
