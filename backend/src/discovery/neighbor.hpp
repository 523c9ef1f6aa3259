// What a switch port announces about itself, decoded from one LLDP or CDP frame.
#pragma once

#include "lib/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vl {

struct Neighbor {
  std::string protocol;  // "LLDP" or "CDP"
  std::optional<std::string> device_id;
  std::optional<std::string> port_id;
  std::optional<std::string> platform;
  std::optional<std::string> software;
  std::optional<std::uint16_t> vlan;
  std::vector<std::string> capabilities;
  std::optional<std::string> mgmt_address;
  std::optional<std::string> port_description;
  std::string source_mac;
  std::optional<std::uint16_t> ttl;

  Json to_json() const;
};

using CapabilityTable = std::vector<std::pair<std::uint16_t, const char*>>;
extern const CapabilityTable kLldpCapabilities;
extern const CapabilityTable kCdpCapabilities;

// Why a decoder stopped reading a frame.
enum class FrameStop {
  EndOfFrame,    // the last element ended where the frame does
  EndElement,    // LLDP's End of LLDPDU element
  UnknownType,   // the frame is neither LLDP nor CDP (another EtherType or SNAP protocol, a VLAN tag)
  ShortHeader,   // too short for the protocol's own header
  TruncatedTlv,  // an element's header or value runs past the end of the frame
  BadLength,     // an element's length is shorter than its own header
};
const char* frame_stop_text(FrameStop stop);

// Where and why the reading of a frame stopped: `offset` counts from the frame's first byte and
// points at the element (or header) that could not be read, or at the end.
struct FrameEnd {
  FrameStop reason = FrameStop::EndOfFrame;
  std::size_t offset = 0;
  bool operator==(const FrameEnd&) const = default;
};

struct FrameDecode {
  std::optional<Neighbor> neighbor;  // nothing for a frame of an unknown type
  FrameEnd end;
};

// Decodes one Ethernet frame (from the destination MAC on). A malformed element ends the walk and
// keeps what was read before it; `end` names the reason.
FrameDecode decode_discovery_frame(std::span<const std::uint8_t> frame);
// The neighbour alone: nothing when the frame is neither LLDP nor CDP.
std::optional<Neighbor> parse_discovery_frame(std::span<const std::uint8_t> frame);

// The two protocol decoders; each fills a record whose protocol and sourceMac are set.
FrameEnd decode_lldp(std::span<const std::uint8_t> frame, Neighbor& n);
FrameEnd decode_cdp(std::span<const std::uint8_t> frame, Neighbor& n);

// Helpers shared by the decoders.
std::string format_mac_bytes(std::span<const std::uint8_t> six);
std::optional<std::string> lossy_trimmed_string(std::span<const std::uint8_t> bytes);
std::optional<std::string> format_lldp_id(std::span<const std::uint8_t> value);
std::vector<std::string> capability_names(const CapabilityTable& table, std::uint16_t mask);

}  // namespace vl
