// The syslog listener: one task that turns every datagram on its UDP port into one event.
#include "lib/command.hpp"
#include "platform/udp_bind.hpp"
#include "syslog/parse.hpp"
#include "syslog/syslog_state.hpp"

namespace vl {

namespace {

asio::awaitable<void> syslog_listener(App& app, std::shared_ptr<asio::ip::udp::socket> sock, StopReceiver stop) {
  cancel_on_stop(stop, sock);
  std::vector<char> buf(65535);
  while (!stop.fired()) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await sock->async_receive_from(asio::buffer(buf), from, use_tuple);
    if (stop.fired()) break;
    if (ec) continue;
    app.emit("syslog://message", parse_syslog(std::string_view(buf.data(), n)));
  }
  app.emit("syslog://stopped");
  asio::error_code ignored;
  sock->close(ignored);
}

}  // namespace

VL_COMMAND_ASYNC(syslog_start) {
  auto& state = inv.state<SyslogState>();
  auto port = inv.u16("port");
  App& app = inv.app();

  // No structured binding here: g++ 12 destroys such a pair twice inside a coroutine.
  auto channel = make_stop_channel(app.io());
  StopSender stop_tx = std::move(channel.first);
  StopReceiver stop_rx = channel.second;
  asio::error_code ec;
  auto sock = bind_udp_v4(stop_rx.strand(), port, ec);
  if (!sock) co_return fail(bind_failure_text(port, ec));
  std::uint16_t bound = bound_port(*sock, port);

  replace_stop_sender(state.mu, state.stop_tx, std::move(stop_tx));  // only now that the new socket is bound
  asio::co_spawn(stop_rx.strand(), syslog_listener(app, sock, stop_rx), asio::detached);
  co_return ok(bound);
}

VL_COMMAND_SYNC(syslog_stop) {
  auto& state = inv.state<SyslogState>();
  std::optional<StopSender> tx;
  {
    std::lock_guard lock(state.mu);
    tx = std::exchange(state.stop_tx, std::nullopt);
  }
  if (tx) tx->fire();
  return ok();
}

}  // namespace vl
