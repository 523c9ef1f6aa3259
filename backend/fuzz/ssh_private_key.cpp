// Private-key texts pasted into a saved connection, decoded without and with a passphrase.
#include "support.hpp"
#include "terminal/ssh_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(vl::fuzz::text(data, size));
  for (const std::optional<std::string>& pass : {std::optional<std::string>{}, std::optional<std::string>{"secret"}}) {
    auto key = vl::decode_private_key(text, pass);
    if (!key.key) (void)vl::key_error_message(text, pass.has_value(), key.error);
  }
  return 0;
}
