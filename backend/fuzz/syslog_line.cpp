// Syslog datagrams (RFC 5424, RFC 3164 or plain text).
#include "support.hpp"
#include "syslog/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = vl::parse_syslog(vl::fuzz::text(data, size));
  // Every record goes to the interface as JSON text.
  (void)vl::fuzz::bridge_text(record);
  return 0;
}
