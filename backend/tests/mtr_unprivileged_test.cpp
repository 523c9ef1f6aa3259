// The tracer without raw sockets: the error-queue decoding on its own, the datagram engine with
// a whole window of probes in flight, and Path Analysis run by an ordinary user.
#include "mtr/engine.hpp"
#include "mtr/datagram_network.hpp"
#include "mtr/raw_network.hpp"
#include "support/as_user.hpp"
#include "support/mtr_netns.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/errqueue.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using vl::Json;
using vl::mtr::Protocol;
using vl::mtr::QueuedError;

TEST(MtrDatagram, DecodesErrorQueueEntries) {
  struct Case {
    std::uint8_t origin, type;
    QueuedError want;
  } cases[] = {
      {SO_EE_ORIGIN_ICMP, 11, QueuedError::TimeExceeded},  // TTL exceeded in transit
      {SO_EE_ORIGIN_ICMP, 3, QueuedError::Unreachable},    // port unreachable (the target), prohibited ...
      {SO_EE_ORIGIN_ICMP, 12, QueuedError::Other},         // parameter problem
      {SO_EE_ORIGIN_ICMP6, 3, QueuedError::TimeExceeded},  // hop limit exceeded
      {SO_EE_ORIGIN_ICMP6, 1, QueuedError::Unreachable},   // port unreachable, ...
      {SO_EE_ORIGIN_ICMP6, 2, QueuedError::Other},         // packet too big
      {SO_EE_ORIGIN_ICMP6, 11, QueuedError::Other},        // an ICMPv4 type number from ICMPv6
      {SO_EE_ORIGIN_ICMP, 1, QueuedError::Other},          // an ICMPv6 type number from ICMPv4
      {SO_EE_ORIGIN_LOCAL, 11, QueuedError::Other},        // our own stack, not a router
  };
  for (const auto& c : cases)
    EXPECT_EQ(vl::mtr::classify_queued_error(c.origin, c.type), c.want) << int(c.origin) << " " << int(c.type);

  // Echo messages: type, code, checksum, identifier, sequence 0x829b.
  const std::vector<std::uint8_t> request = {8, 0, 0x12, 0x34, 0xab, 0xcd, 0x82, 0x9b, 0xff};
  EXPECT_EQ(vl::mtr::echo_sequence(request, 8), std::optional<std::uint16_t>(0x829b));
  EXPECT_EQ(vl::mtr::echo_sequence(request, 0), std::nullopt);  // not a reply
  EXPECT_EQ(vl::mtr::echo_sequence(std::span(request).first(7), 8), std::nullopt);
  const std::vector<std::uint8_t> reply6 = {129, 0, 0, 0, 0, 1, 0x00, 0x05};
  EXPECT_EQ(vl::mtr::echo_sequence(reply6, 129), std::optional<std::uint16_t>(5));

  // A UDP probe's destination port stands for its sequence, inside the round's range only.
  vl::mtr::TracerConfig cfg;
  cfg.protocol = Protocol::Udp;
  cfg.dest_port = 33434;
  cfg.initial_sequence = 40000;
  cfg.max_ttl = 30;
  EXPECT_EQ(vl::mtr::udp_port_of(cfg, 40000), 33434);
  EXPECT_EQ(vl::mtr::udp_port_of(cfg, 40029), 33463);
  EXPECT_EQ(vl::mtr::sequence_of_udp_port(cfg, 33463), std::optional<std::uint16_t>(40029));
  EXPECT_EQ(vl::mtr::sequence_of_udp_port(cfg, 33464), std::nullopt);
  EXPECT_EQ(vl::mtr::sequence_of_udp_port(cfg, 33433), std::nullopt);
  cfg.dest_port = 65530;  // the ports wrap around
  EXPECT_EQ(vl::mtr::sequence_of_udp_port(cfg, vl::mtr::udp_port_of(cfg, 40010)), std::optional<std::uint16_t>(40010));
}

struct PathCase {
  std::string target;
  const char* protocol;
  std::vector<std::string> hops;
};

std::vector<PathCase> three_hop_cases() {
  return {
      {"10.201.3.2", "icmp", {"10.201.1.1", "10.201.2.2", "10.201.3.2"}},
      {"10.201.3.2", "udp", {"10.201.1.1", "10.201.2.2", "10.201.3.2"}},
      {"10.201.3.2", "tcp", {"10.201.1.1", "10.201.2.2", "10.201.3.2"}},
      {"fd01:3::2", "icmp", {"fd01:1::1", "fd01:2::2", "fd01:3::2"}},
      {"fd01:3::2", "udp", {"fd01:1::1", "fd01:2::2", "fd01:3::2"}},
      {"fd01:3::2", "tcp", {"fd01:1::1", "fd01:2::2", "fd01:3::2"}},
  };
}

Protocol protocol_of(const std::string& p) { return p == "udp" ? Protocol::Udp : p == "tcp" ? Protocol::Tcp : Protocol::Icmp; }

// One round's answers, one "TTL host" line per probe ("TTL -" for one that got none).
std::string answers_of(const vl::mtr::RoundReport& report) {
  std::string out;
  for (const auto& p : report.probes)
    out += std::to_string(p.ttl) + " " +
           (p.status == vl::mtr::ProbeStatus::Complete && p.host ? p.host->to_string() : std::string("-")) + "\n";
  return out;
}

// Runs one round of the datagram engine in a child process that has become the ordinary user
// `id` (no supplementary groups, and with that no capability left), in the calling thread's
// network namespace. Answers its answers_of(), or "error: ..." when the child failed.
std::string datagram_round_as_user(const vl::mtr::TracerConfig& cfg, unsigned id) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "error: pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "error: fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
      out = "error: could not become the user";
    } else {
      try {
        vl::mtr::DatagramProbeNetwork net(cfg);
        out = answers_of(vl::mtr::run_round(cfg, net));
      } catch (const std::exception& e) {
        out = std::string("error: ") + e.what();
      }
    }
    for (std::size_t at = 0; at < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Fifty probes leave at once, TTL 1 to 50, on one socket of an ordinary user; every one is
// answered, by the same host as the raw engine's probe of that TTL: the routers at TTL 1 and 2,
// the target at every TTL from 3 on. The many ICMP errors queued meanwhile make sends fail once
// each; a send that gave up there would lose about half of the probes.
TEST(MtrDatagram, FiftyProbesInFlightAreEachAnswered) {
  vl::test::NetnsTopology topo;
  const unsigned id = vl::test::unused_id();
  const std::string range = std::to_string(id) + " " + std::to_string(id);
  ASSERT_EQ(vl::test::sh("ip netns exec " + topo.client + " sysctl -qw net.ipv4.ping_group_range='" + range + "'"), 0);
  for (const auto& ns : {topo.router1, topo.router2, topo.target})  // room for 50 errors at once
    vl::test::sh("ip netns exec " + ns + " sysctl -qw net.ipv4.icmp_msgs_burst=1000 2>/dev/null");
  // Neighbours resolved along the path first: a router's first answer waits for that, and may be
  // dropped behind a queue of fifty.
  ASSERT_EQ(vl::test::sh("ip netns exec " + topo.client + " ping -c1 -w3 10.201.3.2 >/dev/null && ip netns exec " +
                         topo.client + " ping -c1 -w3 fd01:3::2 >/dev/null"),
            0);
  vl::test::EnterNetns in(topo.client);
  for (const auto& c : three_hop_cases()) {
    vl::mtr::TracerConfig cfg;
    cfg.target = asio::ip::make_address(c.target);
    cfg.protocol = protocol_of(c.protocol);
    if (cfg.protocol == Protocol::Udp) cfg.dest_port = vl::mtr::kUdpDestPort;
    if (cfg.protocol == Protocol::Tcp) cfg.dest_port = vl::mtr::kTcpDestPort;
    cfg.max_ttl = 50;
    cfg.max_inflight = 51;  // all fifty before the first answer
    std::string want;
    for (std::size_t ttl = 1; ttl <= 50; ++ttl) want += std::to_string(ttl) + " " + c.hops[std::min<std::size_t>(ttl, 3) - 1] + "\n";

    vl::mtr::RawSocketNetwork raw(cfg);  // as root, beside it
    EXPECT_EQ(answers_of(vl::mtr::run_round(cfg, raw)), want) << "raw " << c.target << " " << c.protocol;
    EXPECT_EQ(datagram_round_as_user(cfg, id), want) << "datagram " << c.target << " " << c.protocol;
  }
}

bool full_round(const Json& line, const std::vector<std::string>& hops) {
  if (!line.contains("event") || line["event"] != "mtr://update") return false;
  const auto& h = line["payload"]["hops"];
  if (h.size() != hops.size()) return false;
  for (std::size_t i = 0; i < hops.size(); ++i)
    if (h[i]["hosts"] != Json::array({hops[i]}) || h[i]["recv"] < 1) return false;
  return true;
}

bool is_event(const Json& line, const char* name) { return line.contains("event") && line["event"] == name; }

// Path Analysis as an ordinary user with no capability helper: every protocol and family finds
// the same hops as the raw engine, a link-local target named with its interface too, whether the
// unprivileged mode was asked for or not.
TEST(MtrAsUser, TracesEveryProtocolAndFamilyWithoutPrivilege) {
  vl::test::NetnsTopology topo;
  const unsigned id = vl::test::unused_id();
  const std::string range = std::to_string(id) + " " + std::to_string(id);
  ASSERT_EQ(vl::test::sh("ip netns exec " + topo.client + " sysctl -qw net.ipv4.ping_group_range='" + range + "'"), 0);
  vl::test::RunnerDir dir(vl::test::Helper::None);
  auto cases = three_hop_cases();
  const std::string link_local = "fe80::a%" + topo.client_link;  // the first router, on the client's link
  for (const char* protocol : {"icmp", "udp", "tcp"}) cases.push_back({link_local, protocol, {"fe80::a"}});
  for (const auto& c : cases) {
    for (bool asked : {false, true}) {
      Json options = {{"protocol", c.protocol}};
      if (asked) options["unprivileged"] = true;
      vl::test::UserRun run(dir, topo.client, id, {"start_mtr", Json{{"target", c.target}, {"options", options}}.dump(), "stop_mtr"});
      ASSERT_TRUE(run.started());
      bool full = run.wait_for([&](const Json& l) { return full_round(l, c.hops) || is_event(l, "mtr://error"); });
      EXPECT_TRUE(full && !run.saw("mtr://error")) << c.target << " " << c.protocol << " " << asked << "\n"
                                                              << run.transcript();
      EXPECT_EQ(run.answer()["answer"], c.target);
      run.finish();
      EXPECT_TRUE(run.saw("mtr://stopped")) << run.transcript();
    }
  }
}

// The capability helper hands out no raw socket, so it changes nothing for a trace: with the
// helper granted to the user, with none, or with one granted to another group, UDP and TCP trace
// through the datagram engine, and ICMP, where the ping group range allows no ICMP datagram
// sockets, fails saying how to open them.
TEST(MtrAsUser, NoRawSocketsFromTheHelperAndClosedPingSocketsAreExplained) {
  vl::test::NetnsTopology topo;
  const unsigned id = vl::test::unused_id();
  ASSERT_EQ(vl::test::sh("ip netns exec " + topo.client + " sysctl -qw net.ipv4.ping_group_range='1 0'"), 0);
  struct Setting {
    const char* what;
    vl::test::Helper helper;
  } settings[] = {{"helper granted", vl::test::Helper::WithCapabilities},
                  {"no helper", vl::test::Helper::None},
                  {"helper of another group", vl::test::Helper::OtherGroup}};
  for (const auto& s : settings) {
    vl::test::RunnerDir dir(s.helper, id);
    ASSERT_TRUE(dir.ok()) << s.what;
    for (const auto& c : three_hop_cases()) {
      vl::test::UserRun run(dir, topo.client, id,
                            {"start_mtr", Json{{"target", c.target}, {"options", {{"protocol", c.protocol}}}}.dump(), "stop_mtr"});
      bool full = run.wait_for([&](const Json& l) { return full_round(l, c.hops) || is_event(l, "mtr://error"); });
      if (std::string(c.protocol) != "icmp") {
        EXPECT_TRUE(full && !run.saw("mtr://error")) << s.what << " " << c.target << " " << c.protocol << "\n"
                                                                << run.transcript();
        continue;
      }
      Json e = run.event("mtr://error");
      ASSERT_FALSE(e.is_null()) << s.what << " " << c.target << "\n" << run.transcript();
      const std::string message = e["message"];
      EXPECT_NE(message.find("ping_group_range is \"1 0\""), std::string::npos) << message;
      EXPECT_NE(message.find("sysctl -w net.ipv4.ping_group_range="), std::string::npos) << message;
      EXPECT_NE(message.find("gid " + std::to_string(id)), std::string::npos) << message;
      EXPECT_EQ(message.find("capability helper"), std::string::npos) << message;
      EXPECT_EQ(e["needsPrivilege"], true);
    }

    // Asked for the unprivileged mode itself: the same missing setting, and nothing to retry.
    vl::test::UserRun asked(dir, topo.client, id,
                            {"start_mtr", Json{{"target", "10.201.3.2"}, {"options", {{"unprivileged", true}}}}.dump()});
    ASSERT_TRUE(asked.wait_for([](const Json& l) { return is_event(l, "mtr://error"); })) << asked.transcript();
    Json e2 = asked.event("mtr://error");
    EXPECT_NE(e2["message"].get<std::string>().find("ping_group_range"), std::string::npos) << e2.dump();
    EXPECT_EQ(e2["needsPrivilege"], false);
  }
}

}  // namespace
