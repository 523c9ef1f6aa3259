#include "beam/beam.hpp"

#include "beam/beam_state.hpp"
#include "lib/command.hpp"
#include "tftp/io.hpp"  // receive_datagram

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <thread>

namespace vl::beam {

namespace {

using asio::ip::tcp;
using asio::ip::udp;
constexpr auto kAnnounceInterval = std::chrono::seconds(2);
constexpr auto kPullTimeout = std::chrono::seconds(30);

asio::awaitable<void> announce(std::shared_ptr<udp::socket> udp_sock, std::shared_ptr<asio::steady_timer> timer,
                               std::string message, std::shared_ptr<bool> done, StopReceiver stop) {
  const udp::endpoint everyone(asio::ip::address_v4::broadcast(), kPort);
  while (!stop.fired() && !*done) {
    co_await udp_sock->async_send_to(asio::buffer(message), everyone, use_tuple);  // a failed send is ignored
    timer->expires_after(kAnnounceInterval);
    co_await timer->async_wait(use_tuple);
  }
  asio::error_code ignored;
  udp_sock->close(ignored);
}

void close_quietly(tcp::socket& s) {
  asio::error_code ignored;
  s.close(ignored);
}

// A running share: its payload, listener, timers and the connections being served, touched on the
// share's strand only.
struct Share {
  std::string payload;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<asio::steady_timer> announce_timer, lifetime;
  std::shared_ptr<bool> announce_done = std::make_shared<bool>(false);
  std::set<std::shared_ptr<tcp::socket>> serving;
  std::map<asio::ip::address, std::size_t> per_address;
  bool ended = false;

  // The announcements end and the listener closes; connections being served go on.
  void end() {
    ended = true;
    *announce_done = true;
    announce_timer->cancel();
    lifetime->cancel();
    asio::error_code ignored;
    acceptor->close(ignored);
  }
};

// Sends the payload to one receiver (no request is read), then closes the connection. A receiver
// that does not take it in time is dropped; write failures are the receiver's to notice.
asio::awaitable<void> serve_one(std::shared_ptr<Share> share, std::shared_ptr<tcp::socket> conn,
                                asio::ip::address from) {
  asio::steady_timer deadline(co_await asio::this_coro::executor, kServeTimeout);
  deadline.async_wait([weak = std::weak_ptr<tcp::socket>(conn)](const asio::error_code& ec) {
    if (auto c = weak.lock(); c && !ec) close_quietly(*c);
  });
  co_await asio::async_write(*conn, asio::buffer(share->payload), use_tuple);
  deadline.cancel();
  asio::error_code ec;
  conn->shutdown(tcp::socket::shutdown_send, ec);
  close_quietly(*conn);
  share->serving.erase(conn);
  if (auto it = share->per_address.find(from); it != share->per_address.end() && --it->second == 0)
    share->per_address.erase(it);
}

asio::awaitable<void> beam_share_loop(std::shared_ptr<tcp::acceptor> acceptor, std::string payload, std::string name,
                                      std::uint16_t port, std::chrono::milliseconds lifetime, StopReceiver stop) {
  auto ex = co_await asio::this_coro::executor;
  asio::error_code ec;
  auto udp_sock = std::make_shared<udp::socket>(ex);
  udp_sock->open(udp::v4(), ec);
  if (!ec) udp_sock->bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) {
    acceptor->close(ec);
    co_return;
  }
  udp_sock->set_option(asio::socket_base::broadcast(true), ec);
  auto share = std::make_shared<Share>();
  share->payload = std::move(payload);
  share->acceptor = acceptor;
  share->announce_timer = std::make_shared<asio::steady_timer>(ex);
  share->lifetime = std::make_shared<asio::steady_timer>(ex, lifetime);
  share->lifetime->async_wait([weak = std::weak_ptr<Share>(share)](const asio::error_code& e) {
    if (auto s = weak.lock(); s && !e) s->end();
  });
  // A stop also closes the connections being served, as a cancel can miss a write that is between
  // two of its sends, and a receiver that does not read would keep the share alive.
  stop.on_stop([weak = std::weak_ptr<Share>(share)] {
    if (auto s = weak.lock()) {
      s->end();
      for (const auto& c : s->serving) close_quietly(*c);
    }
  });
  auto timer = share->announce_timer;
  auto done = share->announce_done;
  asio::co_spawn(ex, announce(udp_sock, timer, announcement(name, port), done, stop), asio::detached);

  while (!stop.fired() && !share->ended) {
    auto conn = std::make_shared<tcp::socket>(ex);
    auto [aec] = co_await acceptor->async_accept(*conn, use_tuple);
    if (stop.fired() || share->ended) break;
    if (aec) {
      if (!acceptor->is_open()) break;
      continue;
    }
    auto from = conn->remote_endpoint(ec).address();
    if (ec || share->serving.size() >= kMaxServing || share->per_address[from] >= kMaxServingPerAddress) {
      if (!ec && share->per_address[from] == 0) share->per_address.erase(from);
      close_quietly(*conn);
      continue;
    }
    ++share->per_address[from];
    share->serving.insert(conn);
    asio::co_spawn(ex, serve_one(share, conn, from), asio::detached);
  }
  share->end();
}

asio::awaitable<void> beam_listener(App& app, std::shared_ptr<udp::socket> sock, StopReceiver stop) {
  cancel_on_stop(stop, sock);
  std::vector<std::uint8_t> buf(1024);
  NearbyFilter filter;
  while (!stop.fired()) {
    udp::endpoint from;
    auto [ec, n] = co_await tftp::receive_datagram(*sock, buf, &from);
    if (stop.fired()) break;
    if (ec) continue;  // a datagram longer than the buffer included
    auto found = read_announcement(std::string_view(reinterpret_cast<const char*>(buf.data()), n),
                                   from.address().to_string());
    if (found && filter.admit((*found)["ip"].get<std::string>(), (*found)["port"].get<std::uint16_t>(),
                              NearbyFilter::Clock::now()))
      app.emit("beam://discovered", *found);
  }
  asio::error_code ignored;
  sock->close(ignored);
}

// Connects and reads to the end of the stream; the answer, or the error text.
asio::awaitable<Outcome> pull(std::string ip, std::uint16_t port, std::string address) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  // No structured bindings over the resolver's results: g++ 12 destroys them twice in a coroutine.
  auto resolved = co_await resolver.async_resolve(ip, std::to_string(port), use_tuple);
  if (auto rec = std::get<0>(resolved))
    co_return fail("failed to connect to sender at " + address + ": " + rec.message());
  tcp::socket sock(ex);
  auto connected = co_await asio::async_connect(sock, std::get<1>(resolved), use_tuple);
  if (auto cec = std::get<0>(connected)) co_return fail("failed to connect to sender at " + address + ": " + cec.message());
  std::string data;
  std::vector<char> chunk(65536);
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(chunk), use_tuple);
    data.append(chunk.data(), n);
    if (data.size() > kMaxPayload)
      co_return fail("payload from sender exceeds maximum allowed size of " + std::to_string(kMaxPayload) + " bytes");
    if (ec == asio::error::eof) break;
    if (ec) co_return fail("failed to read payload from sender: " + ec.message());
  }
  if (auto bad = first_invalid_utf8(data))
    co_return fail("invalid UTF-8 payload received: invalid utf-8 sequence from index " + std::to_string(*bad));
  co_return ok(data);
}

}  // namespace

std::string announcement(const std::string& name, std::uint16_t port) {
  Json j;
  j["name"] = name;
  j["port"] = port;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> read_announcement(std::string_view datagram, const std::string& sender_ip) {
  auto parsed = parse_json_strict(datagram, nullptr);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& v = *parsed;
  auto name = v.find("name");
  auto port = v.find("port");
  if (name == v.end() || !name->is_string()) return std::nullopt;
  auto text = name->get<std::string>();
  if (text.empty() || text.size() > 255) return std::nullopt;
  if (port == v.end() || !port->is_number_integer()) return std::nullopt;
  if (!port->is_number_unsigned() && port->get<std::int64_t>() < 1) return std::nullopt;
  auto p = port->get<std::uint64_t>();
  if (p < 1 || p > 65535) return std::nullopt;
  Json out;
  out["ip"] = sender_ip;
  out["name"] = text;
  out["port"] = p;
  return out;
}

bool NearbyFilter::admit(const std::string& ip, std::uint16_t port, Clock::time_point now) {
  auto it = addresses_.find(ip);
  if (it == addresses_.end()) {
    if (addresses_.size() >= kMaxAddresses) {
      std::erase_if(addresses_, [&](const auto& a) { return now - a.second.last > kForget && a.second.ports == 0; });
      if (addresses_.size() >= kMaxAddresses) return false;
    }
    it = addresses_.emplace(ip, Bucket{kBurst, now}).first;
  }
  Bucket& b = it->second;
  double elapsed = std::chrono::duration<double>(now - b.last).count();
  b.tokens = std::min(kBurst, b.tokens + std::max(0.0, elapsed) * kPerSecond);
  b.last = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  if (senders_.count({ip, port})) return true;
  if (b.ports >= kMaxPortsPerAddress || senders_.size() >= kMaxSenders) return false;
  senders_.emplace(ip, port);
  ++b.ports;
  return true;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return i;
    std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = cp << 6 | (cc & 0x3F);
    }
    bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::nullopt;
}

VL_COMMAND_SYNC(beam_start_share) {
  auto& state = inv.state<BeamState>();
  auto payload = inv.text("payload");
  auto name = inv.text("name");
  App& app = inv.app();
  take_and_fire(state.share_mu, state.share_stop_tx);
  auto channel = make_stop_channel(app.io());
  StopReceiver stop = channel.second;
  auto acceptor = std::make_shared<tcp::acceptor>(stop.strand());
  asio::error_code ec;
  acceptor->open(tcp::v4(), ec);
  if (!ec) acceptor->bind({asio::ip::address_v4::any(), 0}, ec);
  if (!ec) acceptor->listen(128, ec);
  if (ec) return fail("failed to bind TCP listener: " + ec.message());
  auto local = acceptor->local_endpoint(ec);
  if (ec) return fail("failed to get local address: " + ec.message());
  acceptor->non_blocking(true, ec);
  if (ec) return fail("failed to set up the TCP listener with the async runtime: " + ec.message());
  {
    std::lock_guard lock(state.share_mu);
    state.share_stop_tx = std::move(channel.first);  // one put there meanwhile is dropped, and fires
  }
  asio::co_spawn(stop.strand(),
                 beam_share_loop(acceptor, std::move(payload), std::move(name), local.port(), state.share_lifetime, stop),
                 asio::detached);
  return ok(local.port());
}

VL_COMMAND_SYNC(beam_stop_share) {
  auto& state = inv.state<BeamState>();
  take_and_fire(state.share_mu, state.share_stop_tx);
  return ok();
}

VL_COMMAND_SYNC(beam_listen_nearby) {
  auto& state = inv.state<BeamState>();
  App& app = inv.app();
  bool replaced = false;
  {
    std::lock_guard lock(state.listen_mu);
    if (state.listen_stop_tx) {
      state.listen_stop_tx->fire();
      replaced = true;
    }
    state.listen_stop_tx.reset();
  }
  auto channel = make_stop_channel(app.io());
  StopReceiver stop = channel.second;
  auto sock = std::make_shared<udp::socket>(stop.strand());
  asio::error_code ec;
  // The listener just told to stop closes its socket on its own strand a moment later: give it
  // that moment rather than failing on our own port.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    ec.clear();
    if (!sock->is_open()) sock->open(udp::v4(), ec);
    if (!ec) sock->bind({asio::ip::address_v4::any(), kPort}, ec);
    if (ec != asio::error::address_in_use || !replaced || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ec) return fail("failed to bind UDP listener on port 8282: " + ec.message());
  sock->non_blocking(true, ec);
  if (ec) return fail("failed to set up the UDP socket with the async runtime: " + ec.message());
  {
    std::lock_guard lock(state.listen_mu);
    state.listen_stop_tx = std::move(channel.first);
  }
  asio::co_spawn(stop.strand(), beam_listener(app, sock, stop), asio::detached);
  return ok();
}

VL_COMMAND_SYNC(beam_stop_listening) {
  auto& state = inv.state<BeamState>();
  take_and_fire(state.listen_mu, state.listen_stop_tx);
  return ok();
}

VL_COMMAND_ASYNC(beam_pull_payload) {
  auto ip = inv.text("ip", TextUse::Host);
  auto port = inv.u16("port");
  if (port == 0) co_return fail("Port must be 1\u2013" "65535: 0");
  std::string address = ip + ":" + std::to_string(port);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, kPullTimeout);
  auto first = co_await (pull(ip, port, address) || deadline.async_wait(use_tuple));
  if (first.index() == 1) co_return fail("timed out reading payload from sender at " + address);
  co_return std::get<0>(std::move(first));
}

}  // namespace vl::beam
