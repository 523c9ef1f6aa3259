// TFTP packets (RFC 1350): parsing one datagram and building the replies the server sends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vl::tftp {

struct Rrq {
  std::string filename;
  std::string mode;  // lower case; it has no effect, every file goes byte for byte
};
struct Wrq {
  std::string filename;
  std::string mode;
};
struct Data {
  std::uint16_t block = 0;
  std::vector<std::uint8_t> data;
};
struct Ack {
  std::uint16_t block = 0;
};
struct Error {
  std::uint16_t code = 0;
  std::string message;
};
struct Invalid {};

using Packet = std::variant<Rrq, Wrq, Data, Ack, Error, Invalid>;

inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kReceiveBuffer = 1024;

Packet parse_packet(std::span<const std::uint8_t> datagram);
std::vector<std::uint8_t> build_ack(std::uint16_t block);
std::vector<std::uint8_t> build_error(std::uint16_t code, const std::string& message);
std::vector<std::uint8_t> build_data(std::uint16_t block, std::span<const std::uint8_t> data);

}  // namespace vl::tftp
