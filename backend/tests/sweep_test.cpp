#include "dns/resolver.hpp"
#include "platform/neighbours.hpp"
#include "support/as_user.hpp"
#include "support/lookups_peers.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"
#include "sweep/sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

using vl::Json;
using vl::test::sh;

std::string dotted(std::uint32_t a) { return asio::ip::address_v4(a).to_string(); }

TEST(Sweep, BlocksAndTheirErrors) {
  struct Case {
    std::string cidr, first;
    std::uint64_t count;
    std::string error;
  } cases[] = {
      {"192.168.1.77/24", "192.168.1.1", 254, ""},
      {"10.0.0.4/31", "10.0.0.4", 2, ""},
      {"10.0.0.5/32", "10.0.0.5", 1, ""},
      {"  10.1.2.0 / 22  ", "10.1.0.1", 1022, ""},
      {"192.168.1.0/+24", "192.168.1.1", 254, ""},
      {"\u00A010.0.0.4/000000000031\u3000", "10.0.0.4", 2, ""},
      {"10.1.0.0/21", "", 0, "CIDR /21 expands to 2046 hosts (limit 1024). Use a /22 or smaller block."},
      {"0.0.0.0/0", "", 0, "CIDR /0 expands to 4294967294 hosts (limit 1024). Use a /22 or smaller block."},
      {"192.168.1.0", "", 0, "CIDR must be in a.b.c.d/prefix form, e.g. 192.168.1.0/24"},
      {"192.168.1/24", "", 0, "Invalid IPv4 address: 192.168.1"},
      {"192.168.1.0/x", "", 0, "Invalid prefix: x"},
      {"192.168.1.0/24/8", "", 0, "Invalid prefix: 24/8"},
      {"192.168.1.0/33", "", 0, "Prefix must be between 0 and 32"},
  };
  for (const auto& c : cases) {
    std::string err;
    auto b = vl::sweep::parse_block(c.cidr, &err);
    if (c.error.empty()) {
      ASSERT_TRUE(b) << c.cidr << ": " << err;
      EXPECT_EQ(dotted(b->first), c.first) << c.cidr;
      EXPECT_EQ(b->count, c.count) << c.cidr;
    } else {
      EXPECT_FALSE(b) << c.cidr;
      EXPECT_EQ(err, c.error);
    }
  }
}

// A veth pair into a network namespace of this test, with two addresses answering on the far side.
class SweepNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned pid = static_cast<unsigned>(::getpid());
    ns_ = "vlsweep" + std::to_string(pid);
    here_ = "vsa" + std::to_string(pid);
    there_ = "vsb" + std::to_string(pid);
    net_ = "198.18." + std::to_string(pid % 250) + ".";
    ASSERT_EQ(sh("ip netns add " + ns_), 0);
    made_ = true;
    ASSERT_EQ(sh("ip link add " + here_ + " type veth peer name " + there_ + " netns " + ns_ + " && ip addr add " +
                 net_ + "1/29 dev " + here_ + " && ip link set " + here_ + " up && ip -n " + ns_ + " addr add " +
                 net_ + "2/29 dev " + there_ + " && ip -n " + ns_ + " addr add " + net_ + "3/29 dev " + there_ +
                 " && ip -n " + ns_ + " link set " + there_ + " up"),
              0);
    mac_ = vl::test::sh_out("ip netns exec " + ns_ + " cat /sys/class/net/" + there_ + "/address");
    mac_ = mac_.substr(0, 17);
  }
  void TearDown() override {
    if (made_) sh("ip netns del " + ns_ + " 2>/dev/null; ip link del " + here_ + " 2>/dev/null");
  }
  std::string ns_, here_, there_, net_, mac_;
  bool made_ = false;
};

TEST_F(SweepNetwork, FindsLiveHostsWithPortsNamesAndMacs) {
  vl::test::Peer listener({"ip", "netns", "exec", ns_, "socat", "TCP-LISTEN:8080,bind=" + net_ + "2,reuseaddr,fork",
                           "OPEN:/dev/null"});
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = vl::test::sh_out("ip netns exec " + ns_ + " ss -ltnH").find(":8080") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(up) << listener.log();

  // Reverse names from dnsmasq in the namespace (on .3) through the system configuration; .6 has
  // a name but no host (a stale record), so it is neither a row nor asked for.
  std::string dns = net_ + "3";
  std::string octet3 = net_.substr(7, net_.size() - 8);
  auto ptr = [&](int host) {
    return std::to_string(host) + "." + octet3 + ".18.198.in-addr.arpa";
  };
  vl::test::Peer dnsmasq({"ip", "netns", "exec", ns_, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                          "--pid-file=", "--bind-interfaces", "--listen-address=" + dns, "--port=53",
                          "--log-queries", "--log-facility=-",
                          "--ptr-record=" + ptr(3) + ",peer3.test.", "--ptr-record=" + ptr(6) + ",ghost.test"});
  ASSERT_TRUE(vl::test::eventually(
      [&] { return vl::test::sh_out("ip netns exec " + ns_ + " ss -lunH").find(dns + ":53") != std::string::npos; }))
      << dnsmasq.log();
  vl::test::TempDir dir;
  vl::dns::set_system_config_path(dir.write("resolv.conf", "nameserver " + dns + "\n"));

  vl::test::TestApp t;
  auto out = t.call("subnet_sweep", {{"cidr", " " + net_ + "5/29 "}, {"ports", {8080, 9, 8080}}});
  vl::dns::set_system_config_path(std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error_text();
  // .1 is this host itself: its own kernel refuses the connections.
  EXPECT_EQ(out.json(), (Json{
                            {{"ip", net_ + "1"}, {"hostname", nullptr}, {"mac", nullptr}, {"openPorts", Json::array()}},
                            {{"ip", net_ + "2"}, {"hostname", nullptr}, {"mac", mac_}, {"openPorts", {8080}}},
                            {{"ip", net_ + "3"}, {"hostname", "peer3.test"}, {"mac", mac_}, {"openPorts", Json::array()}},
                        }))
      << out.json().dump(1);
  EXPECT_NE(dnsmasq.log().find(ptr(3)), std::string::npos) << dnsmasq.log();
  EXPECT_EQ(dnsmasq.log().find(ptr(6)), std::string::npos) << dnsmasq.log();
}

// Hosts behind a router (no neighbour entry of their own): one answers ping but drops every TCP
// segment, so only the echo reply shows it; the router has no host for the address beside it.
TEST_F(SweepNetwork, HostsBehindARouterNeedAnEchoReplyOrATcpAnswer) {
  std::string routed = "198.19." + net_.substr(7);  // 198.19.N.
  ASSERT_EQ(sh("ip -n " + ns_ + " addr add " + routed + "5/32 dev lo && ip route add " + routed + "0/29 via " + net_ +
               "2"),
            0);
  ASSERT_EQ(sh("ip netns exec " + ns_ + " nft add table ip vlsweep && ip netns exec " + ns_ +
               " nft add chain ip vlsweep in '{ type filter hook input priority 0 ; }' && ip netns exec " + ns_ +
               " nft add rule ip vlsweep in ip daddr " + routed + "5 meta l4proto tcp drop"),
            0);
  vl::test::TempDir dir;
  vl::dns::set_system_config_path(dir.path() / "missing.conf");
  vl::test::TestApp t;
  auto out = t.call("subnet_sweep", {{"cidr", routed + "4/30"}, {"ports", {22, 80}}});
  vl::dns::set_system_config_path(std::nullopt);
  sh("ip route del " + routed + "0/29 2>/dev/null");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json(), (Json{{{"ip", routed + "5"}, {"hostname", nullptr}, {"mac", nullptr},
                               {"openPorts", Json::array()}}}))
      << out.json().dump(1);
}

TEST(Sweep, WithoutSystemResolverNamesAreNull) {
  vl::test::TempDir dir;
  vl::dns::set_system_config_path(dir.path() / "missing.conf");
  vl::test::TestApp t;
  vl::test::TcpServer open(vl::test::unique_loopback(56), 2222, [](int) {});
  auto out = t.call("subnet_sweep", {{"cidr", vl::test::unique_loopback(56) + "/32"}, {"ports", {2222}}});
  vl::dns::set_system_config_path(std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json(), (Json{{{"ip", vl::test::unique_loopback(56)}, {"hostname", nullptr}, {"mac", nullptr},
                               {"openPorts", {2222}}}}));
  EXPECT_EQ(t.call("subnet_sweep", {{"cidr", "10.0.0.0/33"}, {"ports", Json::array()}}).error_text(),
            "Prefix must be between 0 and 32");
}

}  // namespace

namespace {

// The sweep as an ordinary user, from a namespace of its own: 10.97.0.0/29 is on-link, with a
// host at .2; 10.97.0.8/29 lies behind that host, which owns .9. The host drops every TCP
// segment, so only ARP shows .2 and only an echo reply shows .9.
TEST(SweepAsUser, PingsWhereTheUserMayElseStillFindsOnLinkHosts) {
  vl::test::NetNs scanner("swuser"), host("swuserhost");
  ASSERT_TRUE(scanner.ok() && host.ok());
  ASSERT_TRUE(vl::test::link_veth(scanner, "s0", "10.97.0.1/29", host, "h0", "10.97.0.2/29"));
  ASSERT_EQ(scanner.run("ip route add 10.97.0.8/29 via 10.97.0.2"), 0);
  ASSERT_EQ(host.run("ip addr add 10.97.0.9/32 dev lo && nft add table ip vlswu && nft add chain ip vlswu in "
                     "'{ type filter hook input priority 0 ; }' && nft add rule ip vlswu in meta l4proto tcp drop"),
            0);
  const unsigned id = vl::test::unused_id();
  vl::test::RunnerDir dir(vl::test::Helper::None);
  struct Case {
    std::string ping_range;
    Json want;
  } cases[] = {
      {std::to_string(id) + " " + std::to_string(id), Json::array({"10.97.0.1", "10.97.0.2", "10.97.0.9"})},
      {"1 0", Json::array({"10.97.0.1", "10.97.0.2"})},  // no ICMP socket: no echo replies
  };
  for (const auto& c : cases) {
    ASSERT_EQ(scanner.run("ip neigh flush all && sysctl -qw net.ipv4.ping_group_range='" + c.ping_range + "'"), 0);
    vl::test::UserRun run(dir, scanner.name(), id,
                          {"subnet_sweep", Json{{"cidr", "10.97.0.0/28"}, {"ports", {22}}}.dump()});
    ASSERT_TRUE(run.started());
    Json answer = run.answer();
    ASSERT_EQ(answer["ok"], true) << run.transcript();
    Json ips = Json::array();
    for (const auto& row : answer["answer"]) ips.push_back(row["ip"]);
    EXPECT_EQ(ips, c.want) << c.ping_range << "\n" << run.transcript();
  }
}

}  // namespace

namespace {

using vl::test::NetNs;
using vl::test::NsEnter;

// A sweep from inside `scanner`, with no system resolver; the addresses of the rows, or the error.
struct SweepOutcome {
  Json ips = Json::array();
  Json rows;
  std::string error;
};
SweepOutcome sweep_from(const NetNs& scanner, const std::string& cidr) {
  SweepOutcome o;
  NsEnter in(scanner);
  EXPECT_TRUE(in.ok());
  vl::test::TempDir dir;
  vl::dns::set_system_config_path(dir.path() / "missing.conf");
  vl::test::TestApp t;
  auto out = t.call("subnet_sweep", {{"cidr", cidr}, {"ports", {22}}}, std::chrono::seconds(60));
  vl::dns::set_system_config_path(std::nullopt);
  if (!out.ok()) {
    o.error = out.error_text();
    return o;
  }
  o.rows = out.json();
  for (const auto& row : o.rows) o.ips.push_back(row["ip"]);
  return o;
}

// A host that answered once and then left keeps a STALE entry (complete, with its old MAC) for
// minutes; it is not up. A host still there whose entry went STALE is.
TEST(SweepNeighbours, AHostThatLeftIsDownThoughItsEntryRemains) {
  NetNs scanner("swleft"), host("swlefthost");
  ASSERT_TRUE(scanner.ok() && host.ok());
  ASSERT_TRUE(vl::test::link_veth(scanner, "s0", "10.96.0.1/29", host, "h0", "10.96.0.2/29"));
  ASSERT_EQ(host.run("ip addr add 10.96.0.3/29 dev h0"), 0);
  ASSERT_EQ(scanner.run("ping -c1 -W2 10.96.0.2 >/dev/null && ping -c1 -W2 10.96.0.3 >/dev/null"), 0);
  std::string mac = host.out("cat /sys/class/net/h0/address").substr(0, 17);
  ASSERT_EQ(host.run("ip addr del 10.96.0.3/29 dev h0"), 0);
  ASSERT_EQ(scanner.run("ip neigh change 10.96.0.3 dev s0 lladdr " + mac + " nud stale && ip neigh change 10.96.0.2 dev s0 lladdr " +
                        mac + " nud stale"),
            0);
  ASSERT_NE(scanner.out("ip neigh show 10.96.0.3").find("STALE"), std::string::npos);
  auto o = sweep_from(scanner, "10.96.0.0/29");
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.ips, Json::array({"10.96.0.1", "10.96.0.2"})) << o.rows.dump(1);
  if (o.rows.size() == 2) EXPECT_EQ(o.rows[1]["mac"], mac);
}

// With no route to the block, or a route that refuses it, the sweep says so: the hosts are not
// known to be absent.
TEST(SweepNeighbours, NoRouteIsReportedNotAnEmptyList) {
  NetNs scanner("swnoroute");
  ASSERT_TRUE(scanner.ok());
  ASSERT_EQ(scanner.run("ip route add unreachable 10.94.0.0/24 && ip route add prohibit 10.93.0.0/24"), 0);
  struct Case {
    std::string cidr, error;
  } cases[] = {
      {"10.95.0.0/24", "No route to 10.95.0.0/24 (Network is unreachable)"},
      {" 10.94.0.8/30 ", "No route to 10.94.0.8/30 (No route to host)"},
      {"10.93.0.1/32", "No route to 10.93.0.1/32 (Permission denied)"},
  };
  for (const auto& c : cases) {
    auto o = sweep_from(scanner, c.cidr);
    EXPECT_EQ(o.error, c.error) << c.cidr << ": " << o.rows.dump();
  }
}

// A /22 on a link where only its last address answers: the unanswered addresses never hold more
// than a part of the machine-wide neighbour table at once (the kernel logs "neighbor table
// overflow" and drops other programs' entries when it fills), and the host at the end is still
// found, as root and as an ordinary user. Root also leaves no entry of an address that never
// answered behind (an ordinary user may not remove them: the kernel's own collection does).
TEST(SweepNeighbours, AWideEmptyBlockKeepsTheNeighbourTableBelowItsLimits) {
  NetNs scanner("swtable"), host("swtablehost");
  ASSERT_TRUE(scanner.ok() && host.ok());
  ASSERT_TRUE(vl::test::link_veth(scanner, "s0", "10.92.0.1/22", host, "h0", "10.92.3.254/22"));
  ASSERT_EQ(scanner.run("sysctl -qw net.ipv4.ping_group_range='0 2147483647'"), 0);
  auto limits = vl::read_neighbour_limits();
  const unsigned id = vl::test::unused_id();
  vl::test::RunnerDir dir(vl::test::Helper::None);
  for (bool as_root : {true, false}) {
    SCOPED_TRACE(as_root ? "as root" : "as an ordinary user");
    ASSERT_EQ(scanner.run("ip neigh flush all"), 0);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> peak{0};
    std::thread sampler([&] {
      NsEnter in(scanner);
      vl::RouteNetlink nl;
      while (!stop) {
        std::size_t n = 0;
        for (const auto& e : nl.ipv4_neighbours()) n += e.resolving();
        peak = std::max(peak.load(), n);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    SweepOutcome o;
    if (as_root) {
      o = sweep_from(scanner, "10.92.0.0/22");
    } else {
      vl::test::UserRun run(dir, scanner.name(), id,
                            {"subnet_sweep", Json{{"cidr", "10.92.0.0/22"}, {"ports", {22}}}.dump()});
      // Without the right to remove entries, each silent address holds its entry for the kernel's
      // 3 s: about 11 s on a quiet machine, and the neighbour table is shared with every other
      // test on it, so the answer is given a generous bound.
      Json answer = run.started() ? run.answer(std::chrono::seconds(120)) : Json();
      if (answer.is_object() && answer["ok"] == true) {
        for (const auto& row : answer["answer"]) o.ips.push_back(row["ip"]);
      } else {
        o.error = "no answer: " + run.transcript();
      }
    }
    stop = true;
    sampler.join();
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.ips, Json::array({"10.92.0.1", "10.92.3.254"}));
    EXPECT_GT(peak.load(), 0u);
    EXPECT_LT(peak.load(), limits.thresh2) << "gc_thresh2 " << limits.thresh2;
    if (as_root) {
      std::string left = scanner.out("ip neigh show nud incomplete; ip neigh show nud failed");
      EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 0) << left.substr(0, 400);
    }
  }
}

}  // namespace
