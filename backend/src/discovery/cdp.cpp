// CDP: an 802.3 frame with an LLC/SNAP header, a 4-byte CDP header (version, hold time,
// checksum), then type-length-value elements whose length counts their 4-byte header.
#include "lib/byte_reader.hpp"
#include "discovery/neighbor.hpp"

#include <asio/ip/address.hpp>

#include <algorithm>

namespace vl {

namespace {

enum : std::uint16_t {
  kDeviceId = 1,
  kAddresses = 2,
  kPortId = 3,
  kCapabilities = 4,
  kSoftwareVersion = 5,
  kPlatform = 6,
  kNativeVlan = 10,
};

// The first entry with a four-byte address, whatever its protocol type says.
std::optional<std::string> first_ipv4(ByteReader v) {
  v.skip(4);  // entry count
  while (v.ok() && v.remaining() > 0) {
    v.u8();  // protocol type
    std::size_t proto_len = v.u8();
    v.skip(proto_len);
    std::size_t addr_len = v.u16();
    auto addr = v.bytes(addr_len);
    if (!v.ok()) break;
    if (addr_len == 4) {
      asio::ip::address_v4::bytes_type b;
      std::copy_n(addr.begin(), 4, b.begin());
      return asio::ip::address_v4(b).to_string();
    }
  }
  return std::nullopt;
}

}  // namespace

FrameEnd decode_cdp(std::span<const std::uint8_t> frame, Neighbor& n) {
  constexpr std::size_t kHeader = 26;  // Ethernet, LLC/SNAP, CDP header
  if (frame.size() < kHeader) return {FrameStop::ShortHeader, 0};
  n.ttl = frame[23];
  ByteReader r(frame.subspan(kHeader));
  for (;;) {
    const std::size_t at = kHeader + r.position();
    if (r.remaining() == 0) return {FrameStop::EndOfFrame, at};
    if (r.remaining() < 4) return {FrameStop::TruncatedTlv, at};
    std::uint16_t type = r.u16();
    std::size_t len = r.u16();
    if (len < 4) return {FrameStop::BadLength, at};
    if (len - 4 > r.remaining()) return {FrameStop::TruncatedTlv, at};
    auto value = r.bytes(len - 4);
    switch (type) {
      case kDeviceId:
        n.device_id = lossy_trimmed_string(value);
        break;
      case kAddresses:
        n.mgmt_address = len >= 8 ? first_ipv4(ByteReader(value)) : std::nullopt;
        break;
      case kPortId:
        n.port_id = lossy_trimmed_string(value);
        break;
      case kCapabilities:
        if (len >= 8) n.capabilities = capability_names(kCdpCapabilities, ByteReader(value.subspan(2)).u16());
        break;
      case kSoftwareVersion:
        n.software = lossy_trimmed_string(value);
        break;
      case kPlatform:
        n.platform = lossy_trimmed_string(value);
        break;
      case kNativeVlan:
        if (len >= 6) n.vlan = ByteReader(value).u16();
        break;
      default:
        break;
    }
  }
}

}  // namespace vl
