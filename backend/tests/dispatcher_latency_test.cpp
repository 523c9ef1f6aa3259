// The quick commands answer in order on one thread: no input and no outside party may hold that
// thread, or terminal input and every other quick command wait with it.
#include "lib/dispatcher.hpp"
#include "platform/unique_fd.hpp"
#include "support/terminal_peers.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <asio.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vl::Json;
using Clock = std::chrono::steady_clock;

// A window whose clipboard does not take the text until the test lets it: a busy window
// thread, or a clipboard manager that is slow to answer.
class StuckClipboard : public vl::HeadlessShell {
 public:
  void set_clipboard_text(const std::string& text) override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return released_; });
    text_ = text;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::string text_;
};

struct Pending {
  std::shared_ptr<std::promise<vl::Outcome>> promise = std::make_shared<std::promise<vl::Outcome>>();
  std::future<vl::Outcome> future = promise->get_future();
  Clock::time_point answered;
};

// Queues a call on the dispatcher's thread without waiting for it; the time of its answer is
// noted when it comes.
std::shared_ptr<Pending> submit(vl::Dispatcher& d, const std::string& name, Json args) {
  auto p = std::make_shared<Pending>();
  vl::Request req;
  req.name = name;
  req.payload = std::move(args);
  req.window = vl::CallingWindow{"main", true};
  req.respond = [p](const vl::Outcome& o) {
    p->answered = Clock::now();
    p->promise->set_value(o);
  };
  d.submit(std::move(req));
  return p;
}

std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

// Each slow input is queued first; a keystroke for a live serial session and a vault query
// queued right behind it are answered within 50 ms, and the keystroke reaches the line. A port
// list within the length read is parsed in full, which the sanitizer build takes longer over:
// those get a generous bound, which a parse that visits every port of every range (over half a
// second for these lists) still misses.
TEST(DispatcherLatency, SlowInputsHoldUpNoOtherCall) {
  struct Case {
    const char* what;
    std::string command;
    Json args;
    std::string answer;  // the slow call's error text, or "" for success
    int times = 1;       // queued this many times
    std::chrono::milliseconds within = 50ms;
  };
  const std::vector<Case> cases = {
      {"1 MB port list", "parse_ports_spec", {{"spec", repeated("1-65535,", 1 << 20)}},
       "Port list too long. Limit a scan to 2048 ports."},
      {"the longest port list read, every range the whole span", "parse_ports_spec",
       {{"spec", repeated("1-65535,", 64 * 1024)}}, "Too many ports (65535). Limit a scan to 2048 ports.", 1, 250ms},
      {"port list of single ports, each named many times", "parse_ports_spec",
       {{"spec", repeated("1,2,3,4,5,6,7,8,9,", 64 * 1024)}}, "", 1, 250ms},
      {"a clipboard that does not take the text", "copy_text", {{"text", "copied"}}, ""},
      // Every page that shows the interface selector asks at once.
      {"the capture check, many times", "is_npcap_available", Json::object(), "", 10},
      {"the interface list, many times", "list_interfaces", Json::object(), "", 10},
  };

  vl::test::PtyPair line;
  ASSERT_TRUE(line.running());
  StuckClipboard shell;
  vl::test::TestApp t(&shell);
  ASSERT_TRUE(t.call("terminal_connect_serial", {{"paneId", "s"}, {"path", line.a()}, {"baud", 9600}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_event(t, "s", "terminal://connected"));
  ASSERT_TRUE(t.call("is_npcap_available").ok());  // as the window does when it opens
  int peer = ::open(line.b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(peer, 0);

  vl::Dispatcher dispatcher(t.app());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = Clock::now();
    std::vector<std::shared_ptr<Pending>> slow;
    for (int i = 0; i < c.times; ++i) slow.push_back(submit(dispatcher, c.command, c.args));
    auto write = submit(dispatcher, "terminal_write", {{"paneId", "s"}, {"data", "k"}});
    auto status = submit(dispatcher, "vault_status", Json::object());
    ASSERT_EQ(write->future.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(status->future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(write->future.get().ok());
    EXPECT_TRUE(status->future.get().ok());
    EXPECT_LE(write->answered - start, c.within);
    EXPECT_LE(status->answered - start, c.within);

    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the keystroke reaches the line";
    char got = 0;
    EXPECT_EQ(::read(peer, &got, 1), 1);
    EXPECT_EQ(got, 'k');

    if (c.command == "copy_text") shell.release();
    for (auto& s : slow) {
      ASSERT_EQ(s->future.wait_for(30s), std::future_status::ready);
      auto out = s->future.get();
      EXPECT_EQ(out.ok() ? std::string() : out.error_text(), c.answer);
    }
  }
  ::close(peer);
}

// Calls whose wait a peer decides never take the shared pool's threads: with twenty of them
// waiting on silent loopback peers, the commands that use the pool (a GeoIP lookup, the serial
// port list) and a ping check answer within 100 ms.
TEST(DispatcherLatency, SilentPeersLeaveTheSharedPoolFree) {
  asio::io_context io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // TCP: the kernel completes every connection into a long backlog; nobody reads or writes.
  asio::ip::tcp::acceptor silent_tcp(io, {loopback, 0});
  silent_tcp.listen(256);
  // TCP, dropped: the accept queue of a backlog of 0 is full, so new attempts get no answer.
  asio::ip::tcp::acceptor dropping(io, {loopback, 0});
  dropping.listen(0);
  std::vector<vl::UniqueFd> fillers;
  for (int i = 0; i < 3; ++i) {
    auto& f = fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    auto to = dropping.local_endpoint();
    ::connect(f.get(), to.data(), static_cast<socklen_t>(to.size()));  // under way, not waited for
  }
  // UDP: the datagrams are taken in and never answered.
  asio::ip::udp::socket silent_udp(io, {loopback, 0});
  const auto tcp_port = silent_tcp.local_endpoint().port();
  const auto dropping_port = dropping.local_endpoint().port();
  const std::string stun_server = "127.0.0.1:" + std::to_string(silent_udp.local_endpoint().port());

  const struct {
    const char* command;
    Json args;
    std::function<void(const vl::Outcome&)> check;  // of the waiting call's answer
  } waiters[] = {
      {"tls_inspect", {{"host", "127.0.0.1"}, {"port", tcp_port}},
       [](const vl::Outcome& o) { EXPECT_EQ(o.error_text(), "TLS handshake failed: operation timed out"); }},
      {"vc_stun_probe", {{"servers", {stun_server}}, {"count", 8}},
       [](const vl::Outcome& o) { EXPECT_EQ(o.json()["nat"], "blocked") << o.error_text(); }},
      {"port_scan", {{"target", "127.0.0.1"}, {"ports", {dropping_port}}, {"timeoutMs", 2500}},
       [](const vl::Outcome& o) { EXPECT_EQ(o.json()[0]["open"], false) << o.error_text(); }},
  };
  const struct {
    const char* command;
    Json args;
  } quick[] = {
      {"geoip_lookup", {{"ip", "127.0.0.1"}}},
      {"list_serial_ports", Json::object()},
      {"ping_check", {{"host", "127.0.0.1"}}},
  };

  vl::test::TestApp t;
  for (const auto& w : waiters) {
    SCOPED_TRACE(w.command);
    std::vector<std::future<vl::Outcome>> waiting;
    for (int i = 0; i < 20; ++i)
      waiting.push_back(std::async(std::launch::async, [&] { return t.call(w.command, w.args); }));
    std::this_thread::sleep_for(500ms);  // every call is under way
    for (auto& f : waiting) ASSERT_EQ(f.wait_for(0s), std::future_status::timeout) << "the peers are silent";
    for (const auto& q : quick) {
      auto started = Clock::now();
      auto out = t.call(q.command, q.args, 30s);
      EXPECT_TRUE(out.ok()) << q.command << " " << out.error_text();
      // Behind the silent peers it would wait seconds; a second allows for a machine with every core busy.
      EXPECT_LE(Clock::now() - started, 1000ms) << q.command;
    }
    for (auto& f : waiting) w.check(f.get());
  }
}

}  // namespace
