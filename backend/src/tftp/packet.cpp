#include "tftp/packet.hpp"

#include "lib/text.hpp"
#include "platform/process.hpp"

#include <algorithm>

namespace vl::tftp {

namespace {
std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}
std::string_view as_text(std::span<const std::uint8_t> d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}
}  // namespace

Packet parse_packet(std::span<const std::uint8_t> d) {
  if (d.size() < 2) return Invalid{};
  std::uint16_t opcode = be16(d, 0);
  switch (opcode) {
    case 1:
    case 2: {
      auto body = d.subspan(2);
      auto zero = std::find(body.begin(), body.end(), 0);
      if (zero == body.end()) return Invalid{};
      auto name = as_text(body.first(static_cast<std::size_t>(zero - body.begin())));
      if (name.empty() || !utf8_valid(name)) return Invalid{};
      auto after = body.subspan(static_cast<std::size_t>(zero - body.begin()) + 1);
      auto mode_end = std::find(after.begin(), after.end(), 0);
      auto mode = as_text(after.first(static_cast<std::size_t>(mode_end - after.begin())));
      if (!utf8_valid(mode)) return Invalid{};
      if (opcode == 1) return Rrq{std::string(name), ascii_lower(mode)};
      return Wrq{std::string(name), ascii_lower(mode)};
    }
    case 3:
      if (d.size() < 4) return Invalid{};
      return Data{be16(d, 2), std::vector<std::uint8_t>(d.begin() + 4, d.end())};
    case 4:
      if (d.size() < 4) return Invalid{};
      return Ack{be16(d, 2)};
    case 5: {
      if (d.size() < 4) return Invalid{};
      auto body = d.subspan(4);
      auto zero = std::find(body.begin(), body.end(), 0);
      return Error{be16(d, 2), utf8_lossy(as_text(body.first(static_cast<std::size_t>(zero - body.begin()))))};
    }
    default:
      return Invalid{};
  }
}

std::vector<std::uint8_t> build_ack(std::uint16_t block) {
  return {0x00, 0x04, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
}

std::vector<std::uint8_t> build_error(std::uint16_t code, const std::string& message) {
  std::vector<std::uint8_t> p = {0x00, 0x05, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
  p.insert(p.end(), message.begin(), message.end());
  p.push_back(0);
  return p;
}

std::vector<std::uint8_t> build_data(std::uint16_t block, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> p = {0x00, 0x03, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

}  // namespace vl::tftp
