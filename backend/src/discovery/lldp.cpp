// LLDP (IEEE 802.1AB): a chain of type-length-value elements after the Ethernet header.
#include "lib/byte_reader.hpp"
#include "discovery/neighbor.hpp"

#include <asio/ip/address.hpp>

#include <algorithm>

namespace vl {

namespace {

enum : std::uint8_t {
  kEnd = 0,
  kChassisId = 1,
  kPortId = 2,
  kTtl = 3,
  kPortDescription = 4,
  kSystemName = 5,
  kSystemDescription = 6,
  kSystemCapabilities = 7,
  kManagementAddress = 8,
  kOrgSpecific = 127,
};

// The last Management Address element decides; a form other than IPv4 or IPv6 clears it.
std::optional<std::string> management_address(std::span<const std::uint8_t> v) {
  if (v.size() < 2) return std::nullopt;
  std::size_t a = v[0];  // address-string length: subtype byte plus address
  if (a == 0 || a >= v.size()) return std::nullopt;
  if (v[1] == 1 && a == 5) {
    asio::ip::address_v4::bytes_type b;
    std::copy_n(v.begin() + 2, 4, b.begin());
    return asio::ip::address_v4(b).to_string();
  }
  if (v[1] == 2 && a == 17) {
    asio::ip::address_v6::bytes_type b;
    std::copy_n(v.begin() + 2, 16, b.begin());
    return asio::ip::address_v6(b).to_string();
  }
  return std::nullopt;
}

// IEEE 802.1 (OUI 00-80-C2) subtype 1: the Port VLAN ID.
void org_specific(ByteReader v, Neighbor& n) {
  if (v.remaining() < 6) return;
  auto oui = v.bytes(3);
  std::uint8_t subtype = v.u8();
  if (oui[0] == 0x00 && oui[1] == 0x80 && oui[2] == 0xC2 && subtype == 1) n.vlan = v.u16();
}

}  // namespace

FrameEnd decode_lldp(std::span<const std::uint8_t> frame, Neighbor& n) {
  constexpr std::size_t kHeader = 14;
  if (frame.size() < kHeader) return {FrameStop::ShortHeader, 0};
  ByteReader r(frame.subspan(kHeader));
  for (;;) {
    const std::size_t at = kHeader + r.position();
    if (r.remaining() == 0) return {FrameStop::EndOfFrame, at};
    if (r.remaining() < 2) return {FrameStop::TruncatedTlv, at};
    std::uint16_t head = r.u16();
    auto type = static_cast<std::uint8_t>(head >> 9);
    std::size_t len = head & 0x01FF;
    if (len > r.remaining()) return {FrameStop::TruncatedTlv, at};  // runs past the frame: the walk ends
    auto value = r.bytes(len);
    switch (type) {
      case kEnd:
        return {FrameStop::EndElement, at};
      case kChassisId:
        if (!n.device_id) n.device_id = format_lldp_id(value);
        break;
      case kPortId:
        n.port_id = format_lldp_id(value);
        break;
      case kTtl:
        if (len >= 2) n.ttl = ByteReader(value).u16();
        break;
      case kPortDescription:
        n.port_description = lossy_trimmed_string(value);
        break;
      case kSystemName:
        n.device_id = lossy_trimmed_string(value);
        break;
      case kSystemDescription:
        n.software = lossy_trimmed_string(value);
        break;
      case kSystemCapabilities:
        if (len >= 4) {
          ByteReader c(value);
          c.skip(2);  // supported; only the enabled ones are reported
          n.capabilities = capability_names(kLldpCapabilities, c.u16());
        }
        break;
      case kManagementAddress:
        n.mgmt_address = management_address(value);
        break;
      case kOrgSpecific:
        org_specific(ByteReader(value), n);
        break;
      default:
        break;
    }
  }
}

}  // namespace vl
