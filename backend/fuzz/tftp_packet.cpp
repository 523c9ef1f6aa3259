// TFTP datagrams as the server receives them.
#include "tftp/packet.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto p = vl::tftp::parse_packet(vl::fuzz::bytes(data, size));
  if (auto* d = std::get_if<vl::tftp::Data>(&p)) {
    vl::fuzz::expect(d->data.size() + 4 == size, "a data packet's payload is the rest of the datagram");
  }
  if (auto* e = std::get_if<vl::tftp::Error>(&p)) (void)vl::tftp::build_error(e->code, e->message);
  return 0;
}
