// Conversions between Asio addresses and the system's socket addresses.
#pragma once

#include <asio/ip/address.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace vl {

// The address and port as a socket address of its family (IPv6 keeps its scope); `len` gets its size.
inline sockaddr_storage to_sockaddr(const asio::ip::address& a, std::uint16_t port, socklen_t* len) {
  sockaddr_storage ss{};
  if (a.is_v4()) {
    auto* s = reinterpret_cast<sockaddr_in*>(&ss);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    auto b = a.to_v4().to_bytes();
    std::memcpy(&s->sin_addr, b.data(), 4);
    *len = sizeof(sockaddr_in);
  } else {
    auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    auto b = a.to_v6().to_bytes();
    std::memcpy(&s->sin6_addr, b.data(), 16);
    s->sin6_scope_id = a.to_v6().scope_id();
    *len = sizeof(sockaddr_in6);
  }
  return ss;
}

// The address of an IPv4 or IPv6 socket address, without a scope (an IPv4-mapped IPv6 address
// becomes IPv4); nullopt for any other family.
inline std::optional<asio::ip::address> from_sockaddr(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    sockaddr_in s;
    std::memcpy(&s, sa, sizeof s);
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &s.sin_addr, 4);
    return asio::ip::address_v4(b);
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 s;
    std::memcpy(&s, sa, sizeof s);
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &s.sin6_addr, 16);
    auto v6 = asio::ip::address_v6(b);
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    return v6;
  }
  return std::nullopt;
}

inline std::optional<asio::ip::address> from_sockaddr(const sockaddr_storage& ss) {
  return from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
}

// The address as an answer from it is reported: without an IPv6 scope, like every address read
// from the network.
inline asio::ip::address unscoped(const asio::ip::address& a) {
  if (a.is_v4()) return a;
  return asio::ip::address_v6(a.to_v6().to_bytes());
}

}  // namespace vl
