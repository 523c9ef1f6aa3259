// Sharing announcements heard by broadcast.
#include "beam/beam.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = vl::fuzz::text(data, size);
  auto found = vl::beam::read_announcement(text, "192.0.2.9");
  if (found) (void)vl::fuzz::bridge_text(*found);
  (void)vl::beam::first_invalid_utf8(text);
  return 0;
}
