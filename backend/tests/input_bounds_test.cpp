// Inputs that would grow the work without bound, or aim it at port 0, are refused before any
// work starts; an argument error quotes a huge text only in part.
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using vl::Json;

// A loopback UDP socket that counts the datagrams sent to it.
struct UdpSink {
  asio::io_context io;
  asio::ip::udp::socket sock{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::uint16_t port() const { return sock.local_endpoint().port(); }
  // Datagrams that arrive within `quiet` of each other.
  std::size_t drain(std::chrono::milliseconds quiet) {
    sock.non_blocking(true);
    std::size_t n = 0;
    char buf[1500];
    auto until = std::chrono::steady_clock::now() + quiet;
    while (std::chrono::steady_clock::now() < until) {
      asio::error_code ec;
      sock.receive(asio::buffer(buf), 0, ec);
      if (!ec) {
        ++n;
        until = std::chrono::steady_clock::now() + quiet;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return n;
  }
};

Json servers(std::size_t n, std::uint16_t port) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back("127.0.0.1:" + std::to_string(port));
  return out;
}

TEST(InputBounds, RefusedBeforeAnyWork) {
  const std::string dash = "\u2013";
  UdpSink stun;
  const Json endpoint_port0 = {{"id", "a"}, {"label", "A"}, {"host", "127.0.0.1"}, {"port", 0}, {"proto", "tcp"}};
  struct Case {
    const char* command;
    Json args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"vc_stun_probe", {{"servers", servers(17, stun.port())}, {"count", 50}}, "Too many STUN servers (17). Limit to 16."},
      {"vc_stun_probe", {{"servers", servers(1000, stun.port())}, {"count", 50}},
       "Too many STUN servers (1000). Limit to 16."},
      {"port_scan", {{"target", "127.0.0.1"}, {"ports", {80, 0}}, {"timeoutMs", 100}}, "Ports must be 1" + dash + "65535: 0"},
      {"subnet_sweep", {{"cidr", "127.0.0.1/32"}, {"ports", {0}}}, "Ports must be 1" + dash + "65535: 0"},
      {"tls_inspect", {{"host", "127.0.0.1"}, {"port", 0}}, "Port must be 1" + dash + "65535: 0"},
      {"beam_pull_payload", {{"ip", "127.0.0.1"}, {"port", 0}}, "Port must be 1" + dash + "65535: 0"},
      {"vc_reachability", {{"targets", {endpoint_port0}}}, "Port must be 1" + dash + "65535: 0"},
      {"save_connection",
       {{"connection", {{"name", "x"}, {"protocol", "ssh"}, {"host", "127.0.0.1"}, {"port", 0}, {"username", "u"},
                        {"authKind", "password"}}},
        {"secret", "pw"}},
       "Port must be 1" + dash + "65535: 0"},
      {"start_ping", {{"options", {{"host", "127.0.0.1"}, {"count", 0}}}}, "Count must be at least 1"},
  };
  vl::test::TestApp t;
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(t.call(c.command, c.args).error_text(), c.answer) << c.command;
    EXPECT_LE(std::chrono::steady_clock::now() - started, 2s) << c.command;
  }
  EXPECT_EQ(stun.drain(300ms), 0u) << "no STUN request left for a refused list";
  EXPECT_TRUE(t.sink().named("ping://data").empty());

  // The limit itself is accepted: one request per server.
  auto out = t.call("vc_stun_probe", {{"servers", servers(16, stun.port())}, {"count", 1}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json()["servers"].size(), 16u);
  EXPECT_EQ(stun.drain(300ms), 16u);
}

// The value in an argument error is quoted up to its 80th character, then "…"; the cut never
// splits a character.
TEST(InputBounds, ArgumentErrorsQuoteLongTextsInPart) {
  const std::string prefix = "invalid args `port` for command `tls_inspect`: invalid type: string ";
  const std::string suffix = ", expected u16";
  auto times = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    const char* what;
    std::string value;
    std::string quoted;
  } cases[] = {
      {"10 MB", std::string(10 << 20, 'a'), "\"" + std::string(80, 'a') + "\u2026\""},
      {"80 characters, whole", std::string(80, 'b'), "\"" + std::string(80, 'b') + "\""},
      {"two-byte characters", times("\u00e9", 81), "\"" + times("\u00e9", 80) + "\u2026\""},
      {"four-byte characters", times("\U0001F600", 200), "\"" + times("\U0001F600", 80) + "\u2026\""},
      {"escaped controls", times("\x01", 100), "\"" + times("\\u0001", 80) + "\u2026\""},
  };
  vl::test::TestApp t;
  for (const auto& c : cases) {
    auto out = t.call("tls_inspect", {{"host", "127.0.0.1"}, {"port", c.value}});
    EXPECT_EQ(out.error_text(), prefix + c.quoted + suffix) << c.what;
  }
  // Also where a text is refused for its use.
  EXPECT_EQ(t.call("tls_inspect", {{"host", std::string(100, 'h') + "\n" + std::string(1 << 20, 'h')}, {"port", 443}})
                .error_text(),
            "invalid args `host` for command `tls_inspect`: invalid value: string \"" + std::string(80, 'h') +
                "\u2026\", expected a host name or address without control characters");
  // And where the arguments' text cannot be read at all: an unterminated string, a repeated key.
  const std::string big(1 << 20, 'q');
  const std::string quoted_part = std::string(79, 'q') + "\u2026";  // after the opening quote
  auto unterminated = t.call_text("tls_inspect", "{\"host\": \"" + big);
  EXPECT_LT(unterminated.error_text().size(), 400u);
  EXPECT_TRUE(unterminated.error_text().ends_with("missing closing quote; last read: '\"" + quoted_part + "'"))
      << unterminated.error_text().substr(0, 400);
  EXPECT_EQ(t.call_text("tls_inspect", "{\"" + big + "\": 1, \"" + big + "\": 2}").error_text(),
            "invalid args `" + std::string(80, 'q') + "\u2026` for command `tls_inspect`: duplicate field `" +
                std::string(80, 'q') + "\u2026`");
}

}  // namespace
