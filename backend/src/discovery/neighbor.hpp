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

// Decodes one Ethernet frame (from the destination MAC on). Nothing when the frame is neither
// LLDP nor CDP; a malformed element ends the walk and keeps what was read before it.
std::optional<Neighbor> parse_discovery_frame(std::span<const std::uint8_t> frame);

// The two protocol decoders; each fills a record whose protocol and sourceMac are set.
void decode_lldp(std::span<const std::uint8_t> frame, Neighbor& n);
void decode_cdp(std::span<const std::uint8_t> frame, Neighbor& n);

// Helpers shared by the decoders.
std::string format_mac_bytes(std::span<const std::uint8_t> six);
std::optional<std::string> lossy_trimmed_string(std::span<const std::uint8_t> bytes);
std::optional<std::string> format_lldp_id(std::span<const std::uint8_t> value);
std::vector<std::string> capability_names(const CapabilityTable& table, std::uint16_t mask);

}  // namespace vl
