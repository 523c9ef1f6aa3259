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

// Shared by a transfer and its watchdog, which both run on the transfer's strand.
struct TransferLink::Watch {
  explicit Watch(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  asio::ip::udp::socket* sock = nullptr;  // null once the transfer has ended
  std::chrono::steady_clock::time_point deadline{};
  bool waiting = false;  // a receive is in progress
  bool expired = false;  // the watchdog ended that receive
};

namespace {

asio::awaitable<void> watchdog(std::shared_ptr<TransferLink::Watch> w) {
  while (w->sock) {
    auto now = std::chrono::steady_clock::now();
    if (w->waiting && now >= w->deadline) {
      w->expired = true;
      asio::error_code ignored;
      w->sock->cancel(ignored);
    }
    // Between receives the next deadline lies at least one time-out ahead.
    w->timer.expires_at(w->waiting && !w->expired ? w->deadline : std::max(w->deadline, now + kTimeout));
    co_await w->timer.async_wait(use_tuple);
  }
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

TransferLink::TransferLink(asio::ip::udp::socket& sock)
    : sock_(sock), watch_(std::make_shared<Watch>(sock.get_executor())) {
  watch_->sock = &sock;
  watch_->deadline = std::chrono::steady_clock::now() + kTimeout;
  asio::co_spawn(sock.get_executor(), watchdog(watch_), asio::detached);
}

TransferLink::~TransferLink() {
  watch_->sock = nullptr;
  watch_->timer.cancel();
}

asio::awaitable<asio::error_code> TransferLink::send(std::span<const std::uint8_t> packet) {
  for (;;) {
    ssize_t n = ::send(sock_.native_handle(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) co_return asio::error_code{};
    if (!would_block(errno)) co_return asio::error_code(errno, asio::system_category());
    auto [ec] = co_await sock_.async_wait(asio::ip::udp::socket::wait_write, use_tuple);
    if (ec) co_return ec;
  }
}

asio::awaitable<std::pair<asio::error_code, std::size_t>> TransferLink::receive(std::span<std::uint8_t> buf) {
  Watch& w = *watch_;
  w.deadline = std::chrono::steady_clock::now() + kTimeout;
  w.waiting = true;
  w.expired = false;
  std::pair<asio::error_code, std::size_t> out{};
  for (;;) {
    ssize_t n = ::recv(sock_.native_handle(), buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0) {
      if (static_cast<std::size_t>(n) > buf.size()) out.first = asio::error::message_size;
      else out.second = static_cast<std::size_t>(n);
      break;
    }
    if (!would_block(errno)) {
      out.first = asio::error_code(errno, asio::system_category());
      break;
    }
    auto [ec] = co_await sock_.async_wait(asio::ip::udp::socket::wait_read, use_tuple);
    if (w.expired) {
      out.first = asio::error::timed_out;
      break;
    }
    if (ec) {
      out.first = ec;
      break;
    }
  }
  w.waiting = false;
  co_return out;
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
