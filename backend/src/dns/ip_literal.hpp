// Strict IP address literals: a dotted quad or IPv6 text, without brackets, port or zone.
#pragma once

#include <asio/ip/address.hpp>

#include <arpa/inet.h>

#include <array>
#include <optional>
#include <string>

namespace vl {

inline std::optional<asio::ip::address> parse_ip_literal(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;  // inet_pton would stop at it
  std::array<unsigned char, 16> buf{};
  if (::inet_pton(AF_INET, text.c_str(), buf.data()) == 1) {
    asio::ip::address_v4::bytes_type b;
    std::copy_n(buf.begin(), 4, b.begin());
    return asio::ip::address(asio::ip::address_v4(b));
  }
  if (::inet_pton(AF_INET6, text.c_str(), buf.data()) == 1) return asio::ip::address(asio::ip::address_v6(buf));
  return std::nullopt;
}

}  // namespace vl
