// Private-key texts pasted into a saved connection, decoded without and with a passphrase.
#include "support.hpp"
#include "terminal/ssh_client.hpp"

// libssh 0.10.6 loses a few bytes inside ssh_pki_import_privkey_base64 on some malformed
// "openssh-key-v1" texts: the library's, not ours (the key handle it answers is freed either way).
extern "C" const char* __lsan_default_suppressions() { return "leak:libssh.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(vl::fuzz::text(data, size));
  for (const std::optional<std::string>& pass : {std::optional<std::string>{}, std::optional<std::string>{"secret"}}) {
    auto key = vl::decode_private_key(text, pass);
    if (!key.key) (void)vl::key_error_message(text, pass.has_value(), key.error);
  }
  return 0;
}
