#include "scan/scan.hpp"
#include "support/mtr_netns.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

namespace {

using vl::Json;

TEST(Scan, ParsesPortSpecs) {
  const std::string dash = "\u2013";
  struct Case {
    const char* spec;
    Json want;  // a list of ports or the error text
  } cases[] = {
      {"80, 22 ,443,22", {22, 80, 443}},
      {"1-3,2-5", {1, 2, 3, 4, 5}},
      {"+80", {80}},
      {" 7 - 9 ", {7, 8, 9}},
      {"\u00a080,\u3000" "22\t,\u2003" "5\u00a0-\u00a0" "6", {5, 6, 22, 80}},  // Unicode blanks, too
      {"65535", {65535}},
      {"80-80", {80}},     // a range of one port
      {"65535-65535", {65535}},
      {"10-5", "Range start > end: 10-5"},
      {"0-10", "Ports must be 1" + dash + "65535: 0-10"},
      {"65536", "Ports must be 1" + dash + "65535: 65536"},
      {"99999999999", "Invalid port: 99999999999"},
      {"http", "Invalid port: http"},
      {"-5", "Invalid port range: -5"},
      {"a-5", "Invalid port range: a-5"},
      {"1-2-3", "Invalid port range: 1-2-3"},
      {"22, x, 0", "Invalid port: x"},  // the first bad piece wins
      {" , ,, ", "No valid ports specified"},
      {"1-3000", "Too many ports (3000). Limit a scan to 2048 ports."},
      {"1-2048,2048", Json()},  // exactly the limit: accepted
      {"1-1024,1025-2048", Json()},  // ranges that touch count once
      {"5-9,1-3,9-12,2-4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  // Long lists: the ports named are counted however often they repeat, and a bad piece after
  // any number of ranges still wins.
  auto times = [](const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const struct {
    const char* what;
    std::string spec;
    Json want;
  } long_cases[] = {
      {"the same range 5,000 times", times("1000-3999,", 5000), "Too many ports (3000). Limit a scan to 2048 ports."},
      {"a range and its ports one by one", times("100-109,", 2000) + times("105,", 5000), Json(nullptr)},
      {"every port one range at a time", times("1-65535,", 8000), "Too many ports (65535). Limit a scan to 2048 ports."},
      {"a bad piece after thousands of ranges", times("1-65535,", 8000) + "x", "Invalid port: x"},
      {"just past the length read", times("80,", 21846), "Port list too long. Limit a scan to 2048 ports."},
      {"blanks, the length read exactly", "80" + std::string(64 * 1024 - 2, ' '), {80}},
  };
  vl::test::TestApp lt;
  for (const auto& c : long_cases) {
    auto out = lt.call("parse_ports_spec", {{"spec", c.spec}});
    if (c.want.is_string()) {
      EXPECT_EQ(out.error_text(), c.want.get<std::string>()) << c.what;
    } else if (c.want.is_null()) {
      ASSERT_TRUE(out.ok()) << c.what << " " << out.error_text();
      Json want = Json::array();
      for (int p = 100; p <= 109; ++p) want.push_back(p);
      EXPECT_EQ(out.json(), want) << c.what;
    } else {
      EXPECT_EQ(out.json(), c.want) << c.what << " " << out.error_text();
    }
  }
  vl::test::TestApp t;
  for (const auto& c : cases) {
    auto out = t.call("parse_ports_spec", {{"spec", c.spec}});
    if (c.want.is_string()) {
      EXPECT_EQ(out.error_text(), c.want.get<std::string>()) << c.spec;
    } else if (c.want.is_null()) {
      ASSERT_TRUE(out.ok()) << c.spec;
      EXPECT_EQ(out.json().size(), 2048u);
    } else {
      EXPECT_EQ(out.json(), c.want) << c.spec << " " << out.error_text();
    }
  }
}

// A loopback listener of our own; `backlog_full` makes it silent: its accept queue is filled, so
// the kernel drops further connection attempts instead of refusing them.
struct Listener {
  int fd = -1;
  std::vector<int> fillers;
  std::uint16_t port = 0;
  Listener(bool v6 = false, bool backlog_full = false) {
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
      s->sin6_family = AF_INET6;
      s->sin6_addr = in6addr_loopback;
      len = sizeof *s;
    } else {
      auto* s = reinterpret_cast<sockaddr_in*>(&ss);
      s->sin_family = AF_INET;
      s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *s;
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
    EXPECT_EQ(::listen(fd, backlog_full ? 0 : 16), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (backlog_full)
      for (int i = 0; i < 3; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&ss), len);
        fillers.push_back(c);
      }
  }
  ~Listener() {
    for (int c : fillers) ::close(c);
    ::close(fd);
  }
};

// A port that nothing listens on (bound once, then released).
std::uint16_t closed_port() {
  Listener l;
  return l.port;
}

TEST(Scan, ScansLoopbackListeners) {
  vl::test::TestApp t;
  Listener a, b;
  auto closed = closed_port();
  Json ports = {b.port, closed, a.port, b.port};
  auto out = t.call("port_scan", {{"target", "\u00a0127.0.0.1\u3000"}, {"ports", ports}, {"timeoutMs", 2000}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  std::vector<std::pair<int, bool>> got;
  for (const auto& r : out.json()) got.emplace_back(r["port"], r["open"]);
  std::vector<std::pair<int, bool>> want = {{a.port, true}, {b.port, true}, {b.port, true}, {closed, false}};
  std::sort(want.begin(), want.end(), [](auto x, auto y) { return x.first < y.first; });
  EXPECT_EQ(got, want);
  EXPECT_EQ(out.json()[0].dump().substr(0, 8), "{\"port\":");

  // IPv6 literals with and without brackets, and a name resolved once.
  Listener v6(true);
  for (const char* target : {"::1", "[::1]"}) {
    auto r = t.call("port_scan", {{"target", target}, {"ports", {v6.port}}, {"timeoutMs", 2000}});
    ASSERT_TRUE(r.ok()) << target << " " << r.error_text();
    EXPECT_EQ(r.json()[0]["open"], true) << target;
  }
  auto r = t.call("port_scan", {{"target", "localhost"}, {"ports", {a.port}}, {"timeoutMs", 2000}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.json()[0]["open"], true);
}

TEST(Scan, ManyPortsAndServiceNames) {
  // In a namespace of our own, where nothing else listens.
  std::string ns = "vlsc" + std::to_string(::getpid());
  struct Cleanup {
    std::string ns;
    ~Cleanup() { vl::test::sh("ip netns del " + ns + " 2>/dev/null"); }
  } cleanup{ns};
  ASSERT_EQ(vl::test::sh("ip netns add " + ns + " && ip -n " + ns + " link set lo up"), 0);
  vl::test::EnterNetns in(ns);
  vl::test::TestApp t;
  Listener l;
  // 2048 ports in one call: all but ours refused; more than the 100 in flight at once.
  Json ports = Json::array();
  for (int p = 1; ports.size() < 2047; ++p)
    if (p != l.port) ports.push_back(p);
  ports.push_back(l.port);
  auto out = t.call("port_scan", {{"target", "127.0.0.1"}, {"ports", ports}, {"timeoutMs", 3000}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  ASSERT_EQ(out.json().size(), 2048u);
  int open = 0;
  for (const auto& r : out.json()) {
    if (r["open"] == true) {
      ++open;
      EXPECT_EQ(r["port"], l.port);
    }
    if (r["port"] == 68) {
      EXPECT_EQ(r["service"], "dhcp");
    } else if (r["port"] == 22) {
      EXPECT_EQ(r["service"], "ssh");
    } else if (r["port"] == 1234) {
      EXPECT_TRUE(r["service"].is_null());
    }
  }
  EXPECT_EQ(open, 1);
  EXPECT_EQ(vl::scan::service_name(27017), std::string("mongodb"));
  EXPECT_EQ(vl::scan::service_name(12345), nullptr);
}

TEST(Scan, SilentPortTimesOutAtTheClampedLimit) {
  vl::test::TestApp t;
  Listener silent(false, true);
  auto t0 = std::chrono::steady_clock::now();
  auto out = t.call("port_scan", {{"target", "127.0.0.1"}, {"ports", {silent.port}}, {"timeoutMs", 0}});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json()[0]["open"], false);
  EXPECT_GE(took, std::chrono::milliseconds(50));
  EXPECT_EQ(vl::scan::clamp_timeout(60000), std::chrono::seconds(10));
  EXPECT_EQ(vl::scan::clamp_timeout(0), std::chrono::milliseconds(50));
}

// Ports of a host that drops every segment: each attempt runs out its time, and no more than 100
// are under way at once, so 201 of them take three rounds of the time-out at the least.
TEST(Scan, SilentHostTakesWavesOfAtMostAHundred) {
  vl::test::NetNs here("scwave"), there("scwavefar");
  ASSERT_TRUE(here.ok() && there.ok());
  ASSERT_TRUE(vl::test::link_veth(here, "w0", "10.98.0.1/30", there, "w1", "10.98.0.2/30"));
  ASSERT_EQ(there.run("nft add table ip vlwave && nft add chain ip vlwave in '{ type filter hook input priority 0 ; }'"
                      " && nft add rule ip vlwave in meta l4proto tcp drop"),
            0);
  vl::test::NsEnter in(here);
  ASSERT_TRUE(in.ok());
  vl::test::TestApp t;
  Json ports = Json::array();
  for (int p = 1000; p < 1201; ++p) ports.push_back(p);
  auto t0 = std::chrono::steady_clock::now();
  auto out = t.call("port_scan", {{"target", "10.98.0.2"}, {"ports", ports}, {"timeoutMs", 100}});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(out.ok()) << out.error_text();
  ASSERT_EQ(out.json().size(), 201u);
  for (const auto& r : out.json()) EXPECT_EQ(r["open"], false) << r.dump();
  EXPECT_GE(took, std::chrono::milliseconds(300));
}

TEST(Scan, Refusals) {
  vl::test::TestApp t;
  Json many = Json::array();
  for (int i = 0; i < 2049; ++i) many.push_back(1);
  struct Case {
    Json args;
    std::string want;
  } cases[] = {
      {{{"target", "  "}, {"ports", Json::array()}, {"timeoutMs", 1}}, "Enter a target host or IP"},
      {{{"target", "127.0.0.1"}, {"ports", Json::array()}, {"timeoutMs", 1}}, "No ports to scan"},
      {{{"target", "127.0.0.1"}, {"ports", many}, {"timeoutMs", 1}}, "Too many ports (2049). Limit a scan to 2048 ports."},
      {{{"target", "127.0.0.1"}, {"ports", {70000}}, {"timeoutMs", 1}},
       "invalid args `ports` for command `port_scan`: invalid value: integer `70000`, expected u16"},
      {{{"target", "127.0.0.1"}, {"ports", {1}}}, "command port_scan missing required key timeoutMs"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call("port_scan", c.args).error_text(), c.want) << c.args.dump();
}


// With no route to the host the system refuses every connect at once: that is the scan's answer,
// not a list of closed ports.
TEST(Scan, NoRouteIsTheAnswerNotClosedPorts) {
  vl::test::NetNs ns("scnoroute");
  ASSERT_TRUE(ns.ok());
  ASSERT_EQ(ns.run("ip route add unreachable 198.51.100.0/24"), 0);
  vl::test::NsEnter in(ns);
  ASSERT_TRUE(in.ok());
  vl::test::TestApp t;
  struct Case {
    const char* target;
    std::string want;
  } cases[] = {
      {"192.0.2.1", "No route to 192.0.2.1 (Network is unreachable)"},
      {"2001:db8::1", "No route to 2001:db8::1 (Network is unreachable)"},
      {"198.51.100.7", "No route to 198.51.100.7 (No route to host)"},  // an "unreachable" route
  };
  for (const auto& c : cases) {
    auto out = t.call("port_scan", {{"target", c.target}, {"ports", {22, 80, 443}}, {"timeoutMs", 500}});
    EXPECT_EQ(out.error_text(), c.want) << c.target << " " << (out.ok() ? out.json().dump() : "");
  }
}

}  // namespace
