#include "stun/stun.hpp"
#include "support/lookups_peers.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using vl::Json;
using ::testing::MatchesRegex;

const vl::stun::TransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

std::vector<std::uint8_t> response(std::vector<std::uint8_t> attrs, vl::stun::TransactionId id = kId) {
  std::vector<std::uint8_t> m{0x01, 0x01, static_cast<std::uint8_t>(attrs.size() >> 8),
                              static_cast<std::uint8_t>(attrs.size()), 0x21, 0x12, 0xA4, 0x42};
  m.insert(m.end(), id.begin(), id.end());
  m.insert(m.end(), attrs.begin(), attrs.end());
  return m;
}

std::string mapped(const std::vector<std::uint8_t>& d) {
  auto a = vl::stun::parse_binding_response(d, kId);
  return a ? vl::stun::address_text(*a) : "none";
}

TEST(Stun, ParsesMappedAddresses) {
  // MAPPED-ADDRESS 192.0.2.1:3478 as it stands.
  std::vector<std::uint8_t> plain{0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x0D, 0x96, 192, 0, 2, 1};
  // XOR-MAPPED-ADDRESS 203.0.113.5:50000: port ^ 0x2112, address ^ magic cookie.
  std::vector<std::uint8_t> xored{0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xC3 ^ 0x21, 0x50 ^ 0x12,
                                  203 ^ 0x21, 0 ^ 0x12, 113 ^ 0xA4, 5 ^ 0x42};
  std::vector<std::uint8_t> both = plain;
  both.insert(both.end(), xored.begin(), xored.end());
  // XOR-MAPPED-ADDRESS [2001:db8::1]:4000, masked with the cookie and the transaction id.
  std::vector<std::uint8_t> v6{0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0x0F ^ 0x21, 0xA0 ^ 0x12};
  std::uint8_t addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (int i = 0; i < 16; ++i) v6.push_back(addr[i] ^ mask[i]);
  // MAPPED-ADDRESS [2001:db8::1]:4000 as it stands.
  std::vector<std::uint8_t> plain_v6{0x00, 0x01, 0x00, 0x14, 0x00, 0x02, 0x0F, 0xA0};
  plain_v6.insert(plain_v6.end(), addr, addr + 16);
  // An unknown attribute of odd length is padded over.
  std::vector<std::uint8_t> padded{0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0};
  padded.insert(padded.end(), plain.begin(), plain.end());

  EXPECT_EQ(mapped(response(plain)), "192.0.2.1:3478");
  EXPECT_EQ(mapped(response(xored)), "203.0.113.5:50000");
  EXPECT_EQ(mapped(response(both)), "203.0.113.5:50000");
  EXPECT_EQ(mapped(response(v6)), "[2001:db8::1]:4000");
  EXPECT_EQ(mapped(response(plain_v6)), "[2001:db8::1]:4000");
  EXPECT_EQ(mapped(response(padded)), "192.0.2.1:3478");
  // Only the two address attributes are read as addresses: not another attribute whose value
  // looks like one, nor an XOR-MAPPED-ADDRESS of an unknown family or too short for its family.
  std::vector<std::uint8_t> lookalike = plain;
  for (std::uint8_t b : {0x80, 0x22, 0x00, 0x08, 0x00, 0x01, 0x12, 0x34, 10, 0, 0, 1}) lookalike.push_back(b);
  EXPECT_EQ(mapped(response(lookalike)), "192.0.2.1:3478");
  EXPECT_EQ(mapped(response(std::vector<std::uint8_t>(lookalike.begin() + 12, lookalike.end()))), "none");
  for (auto unusable : {std::vector<std::uint8_t>{0x00, 0x20, 0x00, 0x08, 0x00, 0x03, 0, 0, 0, 0, 0, 0},
                        std::vector<std::uint8_t>{0x00, 0x20, 0x00, 0x04, 0x00, 0x01, 0x21, 0x12},
                        std::vector<std::uint8_t>{0x00, 0x20, 0x00, 0x08, 0x00, 0x02, 0x21, 0x12, 0, 0, 0, 0}}) {
    unusable.insert(unusable.end(), plain.begin(), plain.end());
    EXPECT_EQ(mapped(response(unusable)), "192.0.2.1:3478") << unusable.size();
  }

  auto other_id = kId;
  other_id[11] ^= 1;
  EXPECT_EQ(mapped(response(plain, other_id)), "none");
  auto error_class = response(plain);
  error_class[1] = 0x11;
  EXPECT_EQ(mapped(error_class), "none");
  auto request = response(plain);  // a Binding request sent back, as an echo service would
  request[0] = 0x00;
  EXPECT_EQ(mapped(request), "none");
  auto other_cookie = response(plain);
  other_cookie[7] ^= 1;
  EXPECT_EQ(mapped(other_cookie), "none");
  // Octets after the length the header gives are not part of the message.
  auto trailing = response(plain);
  trailing.insert(trailing.end(), xored.begin(), xored.end());
  EXPECT_EQ(mapped(trailing), "192.0.2.1:3478");
  EXPECT_EQ(mapped(response({})), "none");
  auto truncated = response(plain);
  truncated.resize(26);  // the value runs past the datagram
  EXPECT_EQ(mapped(truncated), "none");

  // Every cut and every changed octet of a good answer is read within its bounds.
  auto good = response(both);
  for (std::size_t n = 0; n <= good.size(); ++n)
    (void)vl::stun::parse_binding_response(std::span<const std::uint8_t>(good.data(), n), kId);
  for (std::size_t i = 0; i < good.size(); ++i)
    for (int flip : {0x01, 0x80, 0xFF}) {
      auto bad = good;
      bad[i] ^= static_cast<std::uint8_t>(flip);
      (void)vl::stun::parse_binding_response(bad, kId);
    }
}

TEST(Stun, NatVerdict) {
  auto row = [](bool reachable, const char* mapped) {
    return Json{{"reachable", reachable}, {"mappedAddr", mapped ? Json(mapped) : Json(nullptr)}};
  };
  struct Case {
    std::vector<Json> rows;
    std::string nat;
  } cases[] = {
      {{row(false, nullptr), row(false, nullptr)}, "blocked"},
      {{row(true, "198.51.100.7:4000"), row(false, nullptr)}, "unknown"},
      {{row(true, "198.51.100.7:4000"), row(false, nullptr), row(true, "198.51.100.7:4000")}, "cone"},
      {{row(true, "198.51.100.7:4000"), row(true, "198.51.100.7:4001")}, "symmetric"},
      {{row(true, "198.51.100.7:4000"), row(true, "198.51.100.8:4000")}, "symmetric"},
      // Mappings are compared within one address family only: each family has its own socket.
      {{row(true, "198.51.100.7:4000"), row(true, "[2001:db8::7]:4001")}, "unknown"},
      {{row(true, "198.51.100.7:4000"), row(true, "[2001:db8::7]:4001"), row(true, "198.51.100.7:4000")}, "cone"},
      {{row(true, "[2001:db8::7]:4001"), row(true, "198.51.100.7:4000"), row(true, "[2001:db8::7]:4002")},
       "symmetric"},
      {{row(true, "198.51.100.7:4000"), row(true, "[::ffff:198.51.100.7]:4000")}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::stun::nat_verdict(c.rows), c.nat) << Json(c.rows).dump();
}

// Two coturn servers, each on an IPv4 and an IPv6 address, one link away with no NAT between:
// every list of them, the same server twice included, must find the same mapping per family.
TEST(Stun, NoNatIsNotSymmetric) {
  vl::test::NetNs client("stunc"), servers("stuns");
  ASSERT_TRUE(client.ok() && servers.ok());
  ASSERT_TRUE(vl::test::link_veth(client, "cli0", "10.93.0.2/24", servers, "srv0", "10.93.0.1/24"));
  ASSERT_EQ(servers.run("ip addr add 10.93.0.3/24 dev srv0 && ip addr add fd93::1/64 dev srv0 nodad && "
                        "ip addr add fd93::3/64 dev srv0 nodad"),
            0);
  ASSERT_EQ(client.run("ip addr add fd93::2/64 dev cli0 nodad"), 0);
  auto coturn = [&](const std::string& v4, const std::string& v6) {
    return std::make_unique<vl::test::Peer>(std::vector<std::string>{
        "ip", "netns", "exec", servers.name(), "turnserver", "-n", "--stun-only", "--no-cli", "--no-tls",
        "--no-dtls", "--listening-ip=" + v4, "--listening-ip=" + v6, "--listening-port=3478",
        "--log-file=stdout", "--simple-log"});
  };
  auto a = coturn("10.93.0.1", "fd93::1"), b = coturn("10.93.0.3", "fd93::3");
  ASSERT_TRUE(vl::test::eventually([&] {
    std::string bound = servers.out("ss -Hlun");
    return bound.find("10.93.0.1:3478") != std::string::npos && bound.find("10.93.0.3:3478") != std::string::npos &&
           bound.find("[fd93::1]:3478") != std::string::npos && bound.find("[fd93::3]:3478") != std::string::npos;
  })) << a->log() << b->log();

  vl::test::NsEnter inside(client);
  ASSERT_TRUE(inside.ok());
  vl::test::TestApp t;
  const std::string a4 = "10.93.0.1:3478", b4 = "10.93.0.3:3478", a6 = "[fd93::1]:3478", b6 = "[fd93::3]:3478";
  struct Case {
    std::vector<std::string> servers;
    std::string nat;
  } cases[] = {
      {{a4, b4}, "cone"},
      {{a4, a4}, "cone"},
      {{a6, b6}, "cone"},
      {{a4, b6, b4, a6}, "cone"},
      {{a4, b6}, "unknown"},
  };
  for (const auto& c : cases) {
    auto out = t.call("vc_stun_probe", {{"servers", c.servers}, {"count", 4}});
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["nat"], c.nat) << out.json().dump();
    std::string v4, v6;
    for (const auto& row : out.json()["servers"]) {
      ASSERT_EQ(row["reachable"], true) << row.dump();
      EXPECT_EQ(row["lossPct"], 0.0) << row.dump();
      std::string m = row["mappedAddr"];
      std::string& first = m.front() == '[' ? v6 : v4;
      EXPECT_THAT(m, MatchesRegex(m.front() == '[' ? "\\[fd93::2\\]:[0-9]+" : "10\\.93\\.0\\.2:[0-9]+"));
      if (first.empty()) first = m;
      EXPECT_EQ(m, first) << out.json().dump();
    }
  }
}

TEST(Stun, JitterAndRequest) {
  EXPECT_DOUBLE_EQ(vl::stun::stun_jitter({20, 30, 25}) / 2, 7.5);
  EXPECT_DOUBLE_EQ(vl::stun::stun_jitter({20}), 0);
  auto req = vl::stun::binding_request(kId);
  EXPECT_EQ(std::vector<std::uint8_t>(req.begin(), req.begin() + 8),
            (std::vector<std::uint8_t>{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42}));
}

TEST(Stun, ProbesCoturnAndJudgesTheNat) {
  std::string addr = vl::test::unique_loopback(34);
  vl::test::Peer coturn({"turnserver", "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls",
                         "--listening-ip=" + addr, "--listening-port=3478", "--log-file=stdout", "--simple-log"});
  ASSERT_TRUE(vl::test::wait_udp_bound(addr, 3478)) << coturn.log();
  std::string server = addr + ":3478";
  std::string dead = vl::test::unique_loopback(35) + ":3478";

  vl::test::TestApp t;
  auto out = t.call("vc_stun_probe", {{"servers", {server}}, {"count", 0}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  const Json& row = out.json()["servers"][0];
  EXPECT_EQ(row["label"], addr);
  EXPECT_EQ(row["host"], server);
  EXPECT_EQ(row["reachable"], true);
  EXPECT_EQ(row["lossPct"], 0.0);
  EXPECT_TRUE(row["jitterMs"].is_null());
  EXPECT_EQ(row["rttBestMs"], row["rttWorstMs"]);
  EXPECT_EQ(row["rttAvgMs"], row["rttBestMs"]);
  EXPECT_THAT(row["mappedAddr"].get<std::string>(), MatchesRegex("127\\.[0-9.]+:[0-9]+"));
  EXPECT_EQ(out.json()["nat"], "unknown");

  // A port is read as the program's other numbers are: a leading plus sign and leading zeros are
  // allowed.
  out = t.call("vc_stun_probe", {{"servers", {addr + ":+3478", addr + ":03478"}}, {"count", 1}});
  ASSERT_TRUE(out.ok());
  for (const auto& r : out.json()["servers"]) EXPECT_EQ(r["reachable"], true) << out.json().dump();

  // The same server twice sees the same source: no NAT is no symmetric NAT.
  out = t.call("vc_stun_probe", {{"servers", {server, server}}, {"count", 3}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.json()["servers"][1]["reachable"], true);
  EXPECT_TRUE(out.json()["servers"][1]["jitterMs"].is_number());
  EXPECT_EQ(out.json()["servers"][0]["mappedAddr"], out.json()["servers"][1]["mappedAddr"]);
  EXPECT_EQ(out.json()["nat"], "cone");

  // A silent server ends after three requests; entries that cannot be resolved are rows too.
  auto started = std::chrono::steady_clock::now();
  // A port past 16 bits is no port, even where it would wrap around to the live server's.
  out = t.call("vc_stun_probe", {{"servers", {dead, addr, "[::1]", addr + ":69014"}}, {"count", 12}});
  ASSERT_TRUE(out.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  for (const auto& r : out.json()["servers"]) {
    EXPECT_EQ(r["reachable"], false);
    EXPECT_EQ(r["lossPct"], 100.0);
    EXPECT_TRUE(r["rttAvgMs"].is_null() && r["mappedAddr"].is_null());
  }
  EXPECT_EQ(out.json()["servers"][1]["label"], addr);
  EXPECT_EQ(out.json()["servers"][2]["label"], "[:");
  EXPECT_EQ(out.json()["nat"], "blocked");

  EXPECT_EQ(t.call("vc_stun_probe", {{"servers", Json::array()}, {"count", 1}}).error_text(),
            "No STUN servers provided");
  // Sixteen servers at most (entries without a port: nothing is sent).
  std::vector<std::string> many(16, addr);
  EXPECT_TRUE(t.call("vc_stun_probe", {{"servers", many}, {"count", 1}}).ok());
  many.push_back(addr);
  EXPECT_EQ(t.call("vc_stun_probe", {{"servers", many}, {"count", 1}}).error_text(),
            "Too many STUN servers (17). Limit to 16.");
}

// A Binding server that lets the first requests go unanswered and answers each of them late, once
// a later request has come: a server on a lossy path, or one slow to start.
class LateAnswerer {
 public:
  LateAnswerer(const std::string& addr, std::uint16_t port, int unanswered)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), unanswered_(unanswered) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    timeval tv{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~LateAnswerer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  int requests() const { return seen_; }

 private:
  void serve() {
    std::vector<vl::stun::TransactionId> owed;
    while (!stop_) {
      std::uint8_t q[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 20 || q[0] != 0x00 || q[1] != 0x01) continue;
      vl::stun::TransactionId id;
      std::copy(q + 8, q + 20, id.begin());
      if (seen_++ < unanswered_) {
        owed.push_back(id);
        continue;
      }
      for (const auto& late : owed) answer(late, from);
      owed.clear();
      answer(id, from);
    }
  }
  void answer(const vl::stun::TransactionId& id, const sockaddr_in& to) {
    std::uint16_t port = ntohs(to.sin_port) ^ 0x2112;
    std::uint32_t addr = ntohl(to.sin_addr.s_addr) ^ 0x2112A442;
    auto m = response({0x00, 0x20, 0x00, 0x08, 0x00, 0x01, static_cast<std::uint8_t>(port >> 8),
                       static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(addr >> 24),
                       static_cast<std::uint8_t>(addr >> 16), static_cast<std::uint8_t>(addr >> 8),
                       static_cast<std::uint8_t>(addr)},
                      id);
    ::sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  int fd_;
  int unanswered_;
  bool bound_ = false;
  std::atomic<int> seen_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A server is given up only after three requests in a row went unanswered before any answer;
// answers that come after their request timed out are not counted. Each server listens on a port
// of its own: every digit, and every port up to 65535, is read as written.
TEST(Stun, ServersThatAnswerLateInTheSeries) {
  struct Case {
    int unanswered;
    std::uint32_t count;
    std::uint16_t port;
    bool reachable;
    double loss;
  } cases[] = {
      {2, 4, 3490, true, 50.0},
      {2, 3, 65535, true, 100.0 * 2 / 3},
      {3, 6, 3478, false, 100.0},
  };
  vl::test::TestApp t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unanswered);
    const std::string addr = vl::test::unique_loopback(36);
    LateAnswerer server(addr, c.port, c.unanswered);
    ASSERT_TRUE(server.bound());
    auto out = t.call("vc_stun_probe", {{"servers", {addr + ":" + std::to_string(c.port)}}, {"count", c.count}});
    ASSERT_TRUE(out.ok()) << out.error_text();
    const Json& row = out.json()["servers"][0];
    EXPECT_EQ(row["reachable"], c.reachable) << row.dump();
    EXPECT_DOUBLE_EQ(row["lossPct"].get<double>(), c.loss) << row.dump();
    if (!c.reachable) continue;
    // Two answers or more give a jitter; the average lies between the best and the worst.
    EXPECT_EQ(row["jitterMs"].is_number(), c.count - c.unanswered >= 2) << row.dump();
    // Of two answers the jitter is the one difference between them.
    if (c.count - c.unanswered == 2)
      EXPECT_NEAR(row["jitterMs"].get<double>(), row["rttWorstMs"].get<double>() - row["rttBestMs"].get<double>(), 1e-9);
    EXPECT_LE(row["rttBestMs"].get<double>(), row["rttAvgMs"].get<double>());
    EXPECT_LE(row["rttAvgMs"].get<double>(), row["rttWorstMs"].get<double>());
    EXPECT_THAT(row["mappedAddr"].get<std::string>(), MatchesRegex("127\\.[0-9.]+:[0-9]+"));
  }
  // A server is sent fifty requests at most, whatever count is asked.
  const std::string addr = vl::test::unique_loopback(36);
  LateAnswerer server(addr, 3478, 0);
  ASSERT_TRUE(server.bound());
  auto out = t.call("vc_stun_probe", {{"servers", {addr + ":3478"}}, {"count", 1000}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json()["servers"][0]["lossPct"], 0.0);
  EXPECT_EQ(server.requests(), 50);
}

}  // namespace
