// Multicast DNS answer datagrams heard during LAN discovery.
#include "lan_discover/lan_discover.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto d = vl::fuzz::bytes(data, size);
  std::vector<vl::lan::LanRecord> set;
  for (auto& r : vl::lan::read_mdns_answer(d)) {
    vl::fuzz::expect(r.source == "mDNS", "rows of an mDNS answer say so");
    (void)vl::fuzz::bridge_text(r.to_json());
    vl::lan::add_record(set, std::move(r));
  }
  vl::lan::sort_records(set);
  // A name anywhere in the message, as the answer reader looks names up.
  if (size > 0) (void)vl::lan::read_dns_name(d, data[0] % size);
  return 0;
}
