// The bound UDP socket of a local server (TFTP, syslog), the text of a failed bind, and the slot
// that holds the stop of the one running server task.
#pragma once

#include "platform/stop_signal.hpp"

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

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

// The one running task of a local UDP server, as its managed state holds it.
struct UdpServerSlot {
  using Task = std::function<asio::awaitable<void>(std::shared_ptr<asio::ip::udp::socket>, StopReceiver)>;

  // Binds 0.0.0.0:port for a new task; once the socket is bound, the running task (if any) is told
  // to stop and `task` runs on the new task's strand. Answers the bound port, or the text of the
  // failed bind, which leaves the running task as it was.
  std::variant<std::uint16_t, std::string> start(asio::any_io_executor ex, std::uint16_t port, const Task& task) {
    auto channel = make_stop_channel(std::move(ex));
    asio::error_code ec;
    auto sock = bind_udp_v4(channel.second.strand(), port, ec);
    if (!sock) return bind_failure_text(port, ec);
    std::uint16_t bound = bound_port(*sock, port);
    replace_stop_sender(mu, stop_tx, std::move(channel.first));
    asio::co_spawn(channel.second.strand(), task(sock, channel.second), asio::detached);
    return bound;
  }
  // Tells the running task, if any, to stop.
  void stop() { take_and_fire(mu, stop_tx); }
  // At the end of the program: the same.
  void shutdown() { stop(); }

  std::mutex mu;
  std::optional<StopSender> stop_tx;
};

}  // namespace vl
