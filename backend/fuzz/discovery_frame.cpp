// LLDP and CDP frames as the capture hands them over, from the destination MAC on.
#include "discovery/neighbor.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto n = vl::parse_discovery_frame(vl::fuzz::bytes(data, size));
  if (n) {
    vl::fuzz::expect(n->protocol == "LLDP" || n->protocol == "CDP", "a neighbour names its protocol");
    (void)vl::fuzz::bridge_text(n->to_json());
  }
  return 0;
}
