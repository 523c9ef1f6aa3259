// Answers to the tracer's probes as a raw socket delivers them. The first byte picks the family
// (even: an IPv4 packet from its IP header, odd: an ICMPv6 message from its type byte); the rest
// is the packet.
#include "mtr/icmp_answer.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool v6 = data[0] & 1;
  auto packet = vl::fuzz::bytes(data + 1, size - 1);
  auto answer = v6 ? vl::mtr::decode_icmp6_message(packet) : vl::mtr::decode_icmp4_packet(packet);
  if (!answer) return 0;
  if (answer->kind == vl::mtr::AnswerKind::EchoReply) {
    vl::fuzz::expect(!answer->probe, "an echo reply quotes no probe");
  } else {
    vl::fuzz::expect(answer->probe.has_value(), "an error names the probe it quotes");
    vl::fuzz::expect(answer->probe->destination.is_v6() == v6, "a quoted probe is of the answer's family");
  }
  return 0;
}
