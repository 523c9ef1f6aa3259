#include "tftp/io.hpp"

#include "tftp/packet.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vl::tftp {

asio::awaitable<std::pair<asio::error_code, std::size_t>> receive_datagram(asio::ip::udp::socket& sock,
                                                                          std::span<std::uint8_t> buf,
                                                                          asio::ip::udp::endpoint* from) {
  for (;;) {
    auto [ec] = co_await sock.async_wait(asio::ip::udp::socket::wait_read, use_tuple);
    if (ec) co_return std::pair{ec, std::size_t{0}};
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n = ::recvfrom(sock.native_handle(), buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) co_return std::pair{asio::error_code(errno, asio::system_category()), std::size_t{0}};
    if (static_cast<std::size_t>(n) > buf.size())
      co_return std::pair{asio::error_code(asio::error::message_size), std::size_t{0}};
    if (from) {
      from->resize(len);
      std::memcpy(from->data(), &ss, len);
    }
    co_return std::pair{asio::error_code{}, static_cast<std::size_t>(n)};
  }
}

asio::error_code send_error(const asio::ip::udp::endpoint& peer, std::uint16_t code, const std::string& message) {
  asio::io_context io;
  asio::ip::udp::socket s(io);
  asio::error_code ec;
  s.open(peer.protocol(), ec);
  if (!ec)
    s.bind(asio::ip::udp::endpoint(peer.address().is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                          : asio::ip::address(asio::ip::address_v6::any()),
                                   0),
           ec);
  if (!ec) s.send_to(asio::buffer(build_error(code, message)), peer, 0, ec);
  return ec;
}

std::string peer_text(const asio::ip::udp::endpoint& peer) {
  auto a = peer.address();
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(peer.port());
}

void emit_transfer(App& app, const std::string& filename, const char* direction, const std::string& peer,
                   std::uint64_t bytes, const char* status, const std::string* error) {
  Json ev;
  ev["filename"] = filename;
  ev["direction"] = direction;
  ev["peer"] = peer;
  ev["bytes"] = bytes;
  ev["status"] = status;
  ev["error"] = error ? Json(*error) : Json(nullptr);
  app.emit("tftp://transfer", ev);
}

}  // namespace vl::tftp
