// minisign public keys and signature files, as the updater reads them from its configuration and
// from the update server. The input is a key text and a signature text divided by the first NUL
// byte; the signature is checked over a fixed file.
#include "support.hpp"
#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = vl::fuzz::text(data, size);
  auto cut = input.find('\0');
  auto key_text = input.substr(0, cut);
  auto sig_text = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);

  std::string error;
  auto key = vl::parse_minisign_public_key(key_text, &error);
  if (key) (void)vl::minisign_key_id_hex(key->key_id);
  auto sig = vl::parse_minisign_signature(sig_text, &error);
  (void)vl::minisign_verify(key_text, sig_text, "the file", &error);
  // Each parser also meets the other's text.
  (void)vl::parse_minisign_signature(key_text, &error);
  (void)vl::parse_minisign_public_key(sig_text, &error);

  auto decoded = vl::base64_decode_strict(key_text);
  if (decoded) vl::fuzz::expect(vl::base64_encode(*decoded) == key_text, "strict Base64 reads back as written");
  (void)sig;
  return 0;
}
