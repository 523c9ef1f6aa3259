// The bound UDP socket of a local server (TFTP, syslog) and the text of a failed bind.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vl {

// A socket bound to 0.0.0.0:port (no address reuse), or the empty pointer with `ec` set.
template <class Executor>
std::shared_ptr<asio::ip::udp::socket> bind_udp_v4(const Executor& ex, std::uint16_t port, asio::error_code& ec) {
  auto sock = std::make_shared<asio::ip::udp::socket>(ex);
  sock->open(asio::ip::udp::v4(), ec);
  if (!ec) sock->bind({asio::ip::address_v4::any(), port}, ec);
  if (ec) return nullptr;
  return sock;
}

// The port the socket is bound to, or `requested` when the local address cannot be read.
inline std::uint16_t bound_port(asio::ip::udp::socket& sock, std::uint16_t requested) {
  asio::error_code ec;
  auto ep = sock.local_endpoint(ec);
  return ec ? requested : ep.port();
}

inline std::string bind_failure_text(std::uint16_t port, const asio::error_code& ec) {
  return "Failed to bind UDP :" + std::to_string(port) + ": " + ec.message() +
         (port < 1024 ? " \xE2\x80\x94 ports below 1024 need admin/root." : "");
}

}  // namespace vl
