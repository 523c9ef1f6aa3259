// SNMP v2c response datagrams, down to the rows the interface shows.
#include "snmp/snmp.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto response = vl::snmp::decode_response(vl::fuzz::bytes(data, size), &error);
  if (!response) {
    vl::fuzz::expect(!error.empty(), "a refused datagram says why");
    return 0;
  }
  for (const auto& [oid, value] : response->bindings) (void)vl::fuzz::bridge_text(vl::snmp::varbind_to_row(oid, value));
  return 0;
}
