// Answers to the DHCP probe. The transaction id is taken from the datagram itself, so that the
// fuzzer reaches the options instead of stopping at the id check.
#include "dhcp/probe.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t xid = 0;
  if (size >= 8) xid = std::uint32_t{data[4]} << 24 | std::uint32_t{data[5]} << 16 | std::uint32_t{data[6]} << 8 | data[7];
  auto offer = vl::dhcp::parse_offer(vl::fuzz::bytes(data, size), xid, "192.0.2.1");
  if (offer) (void)vl::fuzz::bridge_text(offer->to_json());
  // Another transaction's answer is never taken.
  if (size >= 8) vl::fuzz::expect(!vl::dhcp::parse_offer(vl::fuzz::bytes(data, size), ~xid, "192.0.2.1"),
                                  "an offer of another transaction is refused");
  return 0;
}
