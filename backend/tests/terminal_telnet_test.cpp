#include "support/slow_view.hpp"
#include "support/terminal_peers.hpp"
#include "terminal/terminal_state.hpp"
#include "terminal/telnet.hpp"
#include "terminal/terminal.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using vl::test::TestApp;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Feeds the reads one after another through a carry, as the session does.
struct Fed {
  std::string data, replies, carry;
};
Fed feed(const std::vector<std::string>& reads) {
  Fed f;
  for (const auto& r : reads) {
    f.carry += r;
    auto p = vl::telnet_parse(f.carry);
    f.data += p.data;
    f.replies += p.replies;
    f.carry.erase(0, p.used);
  }
  return f;
}

TEST(TerminalTelnet, ParseRefusesOptionsAndDropsCommands) {
  constexpr int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string data, replies, carry;
  };
  std::string long_sb = B({IAC, SB, 24}) + std::string(1024, 'z');
  const Case cases[] = {
      {"plain", {"abc"}, "abc", "", ""},
      {"will echo, do ttype", {B({IAC, WILL, 1, IAC, DO, 24}) + "x"}, "x", B({IAC, DONT, 1, IAC, WONT, 24}), ""},
      {"wont and dont", {B({IAC, WONT, 1, IAC, DONT, 3})}, "", "", ""},
      {"escaped 255", {B({'a', IAC, IAC, 'b'})}, B({'a', 255, 'b'}), "", ""},
      {"IAC split from WILL 3", {B({'a', IAC}), B({WILL, 3, 'b'})}, "ab", B({IAC, DONT, 3}), ""},
      {"option byte late", {B({IAC, DO}), B({5})}, "", B({IAC, WONT, 5}), ""},
      {"subnegotiation whole", {B({'a', IAC, SB, 24, 1, IAC, SE, 'b'})}, "ab", "", ""},
      {"subnegotiation split", {B({IAC, SB, 24}), B({1, IAC}), B({SE, 'c'})}, "c", "", ""},
      {"short subnegotiation waits", {B({IAC, SB, 24})}, "", "", B({IAC, SB, 24})},
      {"NOP GA AYT dropped", {B({IAC, 241, 'a', IAC, 249, IAC, 246})}, "a", "", ""},
      {"endless subnegotiation dropped", {long_sb, "tail" + B({IAC, SE}) + "ok"}, "tailok", "", ""},
  };
  for (const auto& c : cases) {
    auto f = feed(c.reads);
    EXPECT_EQ(f.data, c.data) << c.name;
    EXPECT_EQ(f.replies, c.replies) << c.name;
    EXPECT_EQ(f.carry, c.carry) << c.name;
  }
  // 1024 bytes after IAC SB still wait for their end.
  auto waiting = vl::telnet_parse(B({IAC, SB}) + std::string(1024, 'q'));
  EXPECT_EQ(waiting.used, 0u);
}

vl::RemoteTarget telnet_target(std::uint16_t port, std::string host = "127.0.0.1") {
  vl::RemoteTarget t;
  t.protocol = "telnet";
  t.host = std::move(host);
  t.port = port;
  return t;
}

TEST(TerminalTelnet, SessionWithTelnetd) {
  vl::test::TelnetServer server;
  ASSERT_TRUE(server.running());
  TestApp t;
  auto id = vl::test::save_connection(
      t, {{"name", "peer"}, {"protocol", "telnet"}, {"host", "127.0.0.1"}, {"port", server.port()},
          {"username", ""}, {"authKind", "none"}});
  ASSERT_EQ(id.size(), 32u) << id;
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "pane-0"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_output(t, "pane-0", "vorlinde telnet peer"));
  EXPECT_EQ(vl::test::pane_events(t.sink().events(), "pane-0", "terminal://connected").size(), 1u);
  // Resizing is accepted and not negotiated.
  EXPECT_TRUE(t.call("terminal_resize", {{"paneId", "pane-0"}, {"cols", 100}, {"rows", 30}}).ok());
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "pane-0"}, {"data", "ping over telnet\r"}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_output(t, "pane-0", "ping over telnet"));

  auto status = t.call("terminal_status", {{"paneId", "pane-0"}}).json();
  EXPECT_EQ(status["connectionId"], id);
  EXPECT_EQ(status["alive"], true);
  EXPECT_FALSE(status["buffer"].get<std::string>().empty());
  // No protocol byte reaches the screen.
  EXPECT_EQ(vl::test::pane_output(t.sink().events(), "pane-0").find('\xff'), std::string::npos);

  ASSERT_TRUE(t.call("terminal_disconnect", {{"paneId", "pane-0"}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_event(t, "pane-0", "terminal://closed"));
  EXPECT_TRUE(t.call("terminal_disconnect", {{"paneId", "pane-0"}}).ok());
  EXPECT_EQ(t.call("terminal_write", {{"paneId", "pane-0"}, {"data", "x"}}).error_text(),
            "No active session for pane 'pane-0'");
  EXPECT_EQ(t.call("terminal_status", {{"paneId", "pane-0"}}).json()["connectionId"], nullptr);
}

// A view that falls behind stops the reading of the socket: telnetd's stream arrives whole and in
// order, never more than the window ahead of the view.
TEST(TerminalTelnet, SlowViewGetsEveryByteAndHoldsTheSessionBack) {
  vl::test::TelnetServer server("telnet_flood.sh");
  ASSERT_TRUE(server.running());
  TestApp t;
  auto id = vl::test::save_connection(
      t, {{"name", "peer"}, {"protocol", "telnet"}, {"host", "127.0.0.1"}, {"port", server.port()},
          {"username", ""}, {"authKind", "none"}});
  vl::test::SlowView view(t, "pane-0", "BEGIN-42\n", "END-42",
                          {std::chrono::microseconds(100), 4u << 20, std::chrono::milliseconds(1500)});
  ASSERT_TRUE(t.call("terminal_view", {{"paneId", "pane-0"}, {"attached", true}}).ok());
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "pane-0"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(view.wait_finished(std::chrono::seconds(120))) << view.received() << " bytes received";
  std::string expected;
  for (long i = 1; i <= 2'500'000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(view.between(), expected.size());
  EXPECT_EQ(view.sha256(), vl::test::sha256_hex(expected));
  EXPECT_TRUE(view.stalled_once());
  EXPECT_LE(view.peak_unacknowledged(), vl::PaneFlow::kHigh + (1u << 20));
}

TEST(TerminalTelnet, RefusedAndSilentHosts) {
  TestApp t;
  auto& term = t.app().state<vl::TerminalState>();
  // Nothing listens on a port that was just free.
  vl::connect_remote(t.app(), term, "refused", "c1", telnet_target(vl::test::free_loopback_port()));
  ASSERT_TRUE(vl::test::wait_pane_event(t, "refused", "terminal://closed"));
  auto errors = vl::test::pane_events(t.sink().events(), "refused", "terminal://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["message"], "Connection failed: Connection refused");
  EXPECT_TRUE(vl::test::pane_events(t.sink().events(), "refused", "terminal://connected").empty());
  auto status = t.call("terminal_status", {{"paneId", "refused"}}).json();
  EXPECT_EQ(status.dump(), R"({"connectionId":"c1","alive":false,"buffer":""})");

  // A listener whose backlog is full drops the connection attempt: no answer within 15 s.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  vl::connect_remote(t.app(), term, "silent", "c2", telnet_target(ntohs(a.sin_port)));
  // Input while connecting is thrown away.
  EXPECT_TRUE(t.call("terminal_write", {{"paneId", "silent"}, {"data", "lost"}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_event(t, "silent", "terminal://closed", 1, std::chrono::seconds(30)));
  errors = vl::test::pane_events(t.sink().events(), "silent", "terminal://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["message"], "Connection timed out after 15s");
  EXPECT_EQ(t.call("terminal_write", {{"paneId", "silent"}, {"data", "x"}}).error_text(),
            "Session is no longer accepting input");
  for (int c : fillers) ::close(c);
  ::close(fd);
}

}  // namespace
