// Wake-on-LAN: the magic packet for a MAC address, sent once as a UDP broadcast to port 9.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vl::wol {

inline constexpr std::uint16_t kPort = 9;

// Separators " ", "-", "." and ":" are dropped; what is left must be 12 hex digits.
std::optional<std::array<std::uint8_t, 6>> parse_mac(std::string_view text);

// 6 x 0xFF, then the MAC 16 times: 102 bytes.
std::vector<std::uint8_t> magic_packet(const std::array<std::uint8_t, 6>& mac);

}  // namespace vl::wol
