// STUN Binding responses. The transaction id is taken from the datagram (bytes 8 to 19), so that
// the fuzzer reaches the attributes.
#include "stun/stun.hpp"
#include "support.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vl::stun::TransactionId id{};
  if (size >= 20) std::copy(data + 8, data + 20, id.begin());
  auto addr = vl::stun::parse_binding_response(vl::fuzz::bytes(data, size), id);
  if (addr) {
    vl::fuzz::expect(addr->ss_family == AF_INET || addr->ss_family == AF_INET6, "a mapped address is IPv4 or IPv6");
    (void)vl::stun::address_text(*addr);
  }
  return 0;
}
