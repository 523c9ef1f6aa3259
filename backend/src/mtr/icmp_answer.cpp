#include "mtr/icmp_answer.hpp"

#include "lib/byte_reader.hpp"

#include <algorithm>

namespace vl::mtr {

namespace {

constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kQuotedBytes = 8;  // of the probe's own header, the least an error quotes
constexpr std::uint8_t kProtoIcmp = 1, kProtoTcp = 6, kProtoUdp = 17, kProtoIcmp6 = 58;

struct IcmpTypes {
  std::uint8_t echo_reply, time_exceeded, unreachable;
};
constexpr IcmpTypes kIcmp4{0, 11, 3};
constexpr IcmpTypes kIcmp6{129, 3, 1};

// The eight bytes after the quoted IP header, read as the quoted protocol's header: an echo
// request's type, identifier and sequence, or the ports of UDP and TCP.
void read_quoted_header(std::span<const std::uint8_t> head, QuotedProbe& q) {
  ByteReader r(head);
  if (q.protocol == kProtoIcmp || q.protocol == kProtoIcmp6) {
    q.icmp_type = r.u8();
    r.skip(3);  // code, checksum
    q.identifier = r.u16();
    q.sequence = r.u16();
  } else if (q.protocol == kProtoUdp || q.protocol == kProtoTcp) {
    q.source_port = r.u16();
    q.dest_port = r.u16();
  }
}

std::optional<QuotedProbe> quoted_ipv4(ByteReader r) {
  auto first = r.bytes(kIpv4MinHeader);
  if (!r.ok()) return std::nullopt;
  std::size_t ihl = static_cast<std::size_t>(first[0] & 0x0F) * 4;
  if (ihl < kIpv4MinHeader) return std::nullopt;
  r.skip(ihl - kIpv4MinHeader);  // options
  auto head = r.bytes(kQuotedBytes);
  if (!r.ok()) return std::nullopt;
  QuotedProbe q;
  q.protocol = first[9];
  asio::ip::address_v4::bytes_type dst;
  std::copy_n(first.begin() + 16, 4, dst.begin());
  q.destination = asio::ip::address_v4(dst);
  read_quoted_header(head, q);
  return q;
}

std::optional<QuotedProbe> quoted_ipv6(ByteReader r) {
  auto header = r.bytes(kIpv6Header);
  auto head = r.bytes(kQuotedBytes);
  if (!r.ok()) return std::nullopt;
  QuotedProbe q;
  q.protocol = header[6];
  asio::ip::address_v6::bytes_type dst;
  std::copy_n(header.begin() + 24, 16, dst.begin());
  q.destination = asio::ip::address_v6(dst);
  read_quoted_header(head, q);
  return q;
}

// An ICMP or ICMPv6 message: type, code, checksum, four bytes that depend on the type, then the
// echo's data or the error's quoted probe.
std::optional<IcmpAnswer> decode_message(std::span<const std::uint8_t> bytes, const IcmpTypes& types, bool v6) {
  ByteReader r(bytes);
  IcmpAnswer a;
  std::uint8_t type = r.u8();
  a.code = r.u8();
  r.skip(2);  // checksum
  std::uint16_t word1 = r.u16(), word2 = r.u16();
  if (!r.ok()) return std::nullopt;
  if (type == types.echo_reply) {
    a.kind = AnswerKind::EchoReply;
    a.identifier = word1;
    a.sequence = word2;
    return a;
  }
  if (type == types.time_exceeded)
    a.kind = AnswerKind::TimeExceeded;
  else if (type == types.unreachable)
    a.kind = AnswerKind::Unreachable;
  else
    return std::nullopt;
  a.probe = v6 ? quoted_ipv6(r) : quoted_ipv4(r);
  if (!a.probe) return std::nullopt;
  return a;
}

}  // namespace

std::optional<IcmpAnswer> decode_icmp4_packet(std::span<const std::uint8_t> packet) {
  if (packet.size() < kIpv4MinHeader) return std::nullopt;
  std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  if (ihl < kIpv4MinHeader || packet.size() < ihl) return std::nullopt;
  return decode_message(packet.subspan(ihl), kIcmp4, false);
}

std::optional<IcmpAnswer> decode_icmp6_message(std::span<const std::uint8_t> message) {
  return decode_message(message, kIcmp6, true);
}

}  // namespace vl::mtr
