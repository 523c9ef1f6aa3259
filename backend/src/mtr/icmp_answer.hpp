// The answers that come back to the tracer's probes, decoded from bytes: an ICMP or ICMPv6 echo
// reply, or a time-exceeded or destination-unreachable error with the start of the probe it
// quotes. Pure: bytes in, a record out; which probe an answer belongs to is the network's matter.
#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace vl::mtr {

enum class AnswerKind { EchoReply, TimeExceeded, Unreachable };

// What an ICMP error quotes of the probe that caused it: the destination and protocol of its IP
// header and the first eight bytes after it, read as the protocol's header (other protocols leave
// the header fields at zero).
struct QuotedProbe {
  asio::ip::address destination;
  std::uint8_t protocol = 0;  // the IP protocol (IPv6: the first next-header) as it stands
  std::uint8_t icmp_type = 0;  // ICMP and ICMPv6: the quoted message's type, identifier and sequence
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  std::uint16_t source_port = 0;  // UDP and TCP
  std::uint16_t dest_port = 0;

  bool operator==(const QuotedProbe&) const = default;
};

struct IcmpAnswer {
  AnswerKind kind = AnswerKind::EchoReply;
  std::uint8_t code = 0;
  std::uint16_t identifier = 0;  // an echo reply's
  std::uint16_t sequence = 0;
  std::optional<QuotedProbe> probe;  // an error's

  bool operator==(const IcmpAnswer&) const = default;
};

// An IPv4 packet as a raw ICMP socket delivers it: the IP header, then the ICMP message.
// Nothing for another ICMP type, or bytes too short for the headers the answer needs (an error
// must quote the probe's whole IP header and eight bytes after it).
std::optional<IcmpAnswer> decode_icmp4_packet(std::span<const std::uint8_t> packet);

// An ICMPv6 message from its type byte on, as a raw ICMPv6 socket delivers it; the same rules.
std::optional<IcmpAnswer> decode_icmp6_message(std::span<const std::uint8_t> message);

}  // namespace vl::mtr
