// SSDP answers to the M-SEARCH of LAN discovery.
#include "lan_discover/lan_discover.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = vl::lan::read_ssdp_answer(vl::fuzz::text(data, size), "192.0.2.7");
  if (r) {
    vl::fuzz::expect(r->source == "SSDP", "rows of an SSDP answer say so");
    (void)vl::fuzz::bridge_text(r->to_json());
  }
  return 0;
}
