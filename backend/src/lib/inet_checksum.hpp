// The Internet checksum (RFC 1071) of ICMP messages: the one's complement of the one's complement
// sum of the 16-bit big-endian words, an odd last byte padded with zero.
#pragma once

#include <cstdint>
#include <span>

namespace vl {

inline std::uint16_t inet_checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (bytes.size() & 1) sum += static_cast<std::uint32_t>(bytes.back()) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace vl
