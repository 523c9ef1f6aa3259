#include "health/settings.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;
using vl::test::sh;
using vl::test::sh_out;

// A small internet of the test's own, in three network namespaces:
//
//   client C (c0 10.0.1.2, default via 10.0.1.1)
//     | veth
//   gateway G (g0 10.0.1.1, listens on TCP 80 only; g1 10.0.2.1 with MTU 1428; forwards;
//              drops everything towards 10.0.8.0/24)
//     | veth, MTU 1428
//   internet I (i0 10.0.2.2; on lo: anchors 10.0.9.1 (closed) and 10.0.9.2 (listening on 443),
//               a DNS server on 10.0.9.53 naming web.test 10.0.9.10, an HTTPS server on 10.0.9.10)
//
// The check itself runs in a copy of this test program started inside C with `ip netns exec`,
// which also gives it C's own resolv.conf.
class Internet {
 public:
  Internet() : id_(std::to_string(::getpid())), dir_(fs::temp_directory_path() / ("vl-health-" + id_)) {
    c_ = "vlhc-" + id_;
    g_ = "vlhg-" + id_;
    i_ = "vlhi-" + id_;
    fs::create_directories(dir_);
  }
  ~Internet() {
    for (const auto& pidfile : {"dnsmasq.pid", "tls.pid", "anchor.pid", "gw.pid"}) {
      std::ifstream f(dir_ / pidfile);
      int pid = 0;
      if (f >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
    for (const auto& ns : {c_, g_, i_}) sh("ip netns del " + ns + " 2>/dev/null");
    fs::remove_all("/etc/netns/" + c_);
    fs::remove_all(dir_);
  }

  bool build() {
    const std::string C = "ip netns exec " + c_ + " ", G = "ip netns exec " + g_ + " ", I = "ip netns exec " + i_ + " ";
    std::vector<std::string> steps = {
        "ip netns add " + c_, "ip netns add " + g_, "ip netns add " + i_,
        "ip link add c0 netns " + c_ + " type veth peer name g0 netns " + g_,
        "ip link add g1 netns " + g_ + " type veth peer name i0 netns " + i_,
        C + "ip link set lo up", C + "ip addr add 10.0.1.2/24 dev c0", C + "ip link set c0 up",
        C + "ip route add default via 10.0.1.1",
        G + "ip link set lo up", G + "ip addr add 10.0.1.1/24 dev g0", G + "ip link set g0 up",
        G + "ip link set g1 mtu 1428", G + "ip addr add 10.0.2.1/24 dev g1", G + "ip link set g1 up",
        G + "ip route add 10.0.9.0/24 via 10.0.2.2", G + "sysctl -qw net.ipv4.ip_forward=1",
        // Packets to 10.0.8.0/24 vanish: an anchor there is silent for its whole connect limit.
        G + "ip route add blackhole 10.0.8.0/24",
        I + "ip link set lo up", I + "ip link set i0 mtu 1428", I + "ip addr add 10.0.2.2/24 dev i0",
        I + "ip link set i0 up", I + "ip route add default via 10.0.2.1",
        I + "ip addr add 10.0.9.1/32 dev lo", I + "ip addr add 10.0.9.2/32 dev lo",
        I + "ip addr add 10.0.9.10/32 dev lo", I + "ip addr add 10.0.9.53/32 dev lo",
        // A CA and a certificate for web.test.
        "cd " + dir_.string() +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=VorlindeTestCA"
            " 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=web.test"
            " 2>/dev/null && printf 'subjectAltName=DNS:web.test\\n' > ext.cnf && openssl x509 -req -in srv.csr -CA ca.pem"
            " -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf 2>/dev/null",
        "mkdir -p /etc/netns/" + c_ + " && echo 'nameserver 10.0.9.53' > /etc/netns/" + c_ + "/resolv.conf",
        background(I + "dnsmasq -k --conf-file=/dev/null --no-resolv --no-hosts --user=root --bind-interfaces"
                       " --listen-address=10.0.9.53 --address=/web.test/10.0.9.10",
                   "dnsmasq.pid"),
        background(I + "openssl s_server -quiet -www -accept 10.0.9.10:443 -cert " + (dir_ / "srv.pem").string() +
                       " -key " + (dir_ / "srv.key").string(),
                   "tls.pid"),
        background(I + "socat TCP-LISTEN:443,bind=10.0.9.2,reuseaddr,fork EXEC:/bin/true", "anchor.pid"),
        background(G + "socat TCP-LISTEN:80,bind=10.0.1.1,reuseaddr,fork EXEC:/bin/true", "gw.pid"),
    };
    for (const auto& s : steps)
      if (sh(s) != 0) {
        ADD_FAILURE() << "set-up step failed: " << s;
        return false;
      }
    // Wait until every server listens.
    for (int i = 0; i < 100; ++i) {
      auto tcp = sh_out(I + "ss -ltnH") + sh_out(G + "ss -ltnH");
      auto udp = sh_out(I + "ss -lunH");
      if (tcp.find("10.0.9.10:443") != std::string::npos && tcp.find("10.0.9.2:443") != std::string::npos &&
          tcp.find("10.0.1.1:80") != std::string::npos && udp.find("10.0.9.53:53") != std::string::npos)
        return true;
      ::usleep(100000);
    }
    ADD_FAILURE() << "servers did not start";
    return false;
  }

  // Runs the inner test inside the client namespace; answers what it wrote.
  vl::Json run_inside() {
    std::string cmd = "VORLINDE_HEALTH_INNER=" + dir_.string() + " SSL_CERT_FILE=" + (dir_ / "ca.pem").string() +
                      " ip netns exec " + c_ + " " + fs::read_symlink("/proc/self/exe").string() +
                      " --gtest_filter=HealthCheckInside.* > " + (dir_ / "inner.log").string() + " 2>&1";
    int rc = sh(cmd);
    std::ifstream f(dir_ / "report.json");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    if (rc != 0 || text.empty()) {
      std::ifstream log(dir_ / "inner.log");
      ADD_FAILURE() << "inner run failed (" << rc << "):\n" << std::string((std::istreambuf_iterator<char>(log)), {});
      return nullptr;
    }
    return vl::Json::parse(text);
  }

  std::string mac(const std::string& ns, const std::string& dev) {
    auto out = sh_out("ip netns exec " + ns + " cat /sys/class/net/" + dev + "/address");
    return out.substr(0, out.find('\n'));
  }
  const std::string& client() const { return c_; }
  const std::string& gateway() const { return g_; }

 private:
  std::string background(const std::string& cmd, const std::string& pidfile) {
    return "sh -c '" + cmd + " >/dev/null 2>&1 & echo $! > " + (dir_ / pidfile).string() + "'";
  }
  std::string id_;
  fs::path dir_;
  std::string c_, g_, i_;
};

TEST(HealthCheck, ReportsAWholeNetwork) {
  Internet net;
  ASSERT_TRUE(net.build());
  vl::Json r = net.run_inside();
  ASSERT_TRUE(r.is_object());
  const vl::Json& report = r["report"];
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "online", "latencyMs", "publicAnchor", "publicAnchorFamily", "dnsOk", "dnsMs", "interface",
                      "wireless", "localIp", "mac", "gateway", "gatewayMac", "gatewayLatencyMs", "wifiSsid", "wifiRssi",
                      "wifiNoise", "wifiChannel", "wifiPhy", "wifiRate", "wifiSignalPct", "wifiRssiEstimated",
                      "linkSpeed", "linkDuplex", "linkStatus", "inputErrors", "outputErrors", "collisions", "pmtu",
                      "httpDnsMs", "httpConnectMs", "httpTlsMs", "httpTtfbMs"}));
  EXPECT_EQ(report["online"], true);
  EXPECT_EQ(report["publicAnchor"], "10.0.9.2");  // the first anchor is closed, the second answers
  EXPECT_EQ(report["publicAnchorFamily"], "ipv4");
  EXPECT_TRUE(report["latencyMs"].is_number());
  EXPECT_EQ(report["dnsOk"], true);
  EXPECT_TRUE(report["dnsMs"].is_number());
  EXPECT_EQ(report["interface"], "c0");
  EXPECT_EQ(report["wireless"], false);  // a veth, as the kernel tells
  EXPECT_EQ(report["localIp"], "10.0.1.2");
  EXPECT_EQ(report["mac"], net.mac(net.client(), "c0"));
  EXPECT_EQ(report["gateway"], "10.0.1.1");
  EXPECT_EQ(report["gatewayMac"], net.mac(net.gateway(), "g0"));
  EXPECT_TRUE(report["gatewayLatencyMs"].is_number());  // port 80, after 443 was refused
  EXPECT_TRUE(report["wifiSsid"].is_null());
  EXPECT_TRUE(report["wifiNoise"].is_null());
  EXPECT_EQ(report["wifiRssiEstimated"], false);
  EXPECT_EQ(report["linkStatus"], "Up");
  EXPECT_EQ(report["linkDuplex"], "Full");
  EXPECT_EQ(report["inputErrors"], 0);
  EXPECT_EQ(report["collisions"], 0);
  EXPECT_EQ(report["pmtu"], 1428);  // the middle link's MTU
  for (auto k : {"httpDnsMs", "httpConnectMs", "httpTlsMs", "httpTtfbMs"}) EXPECT_TRUE(report[k].is_number()) << k;
  EXPECT_EQ(r["second"], "A health check is already running.");
  EXPECT_EQ(r["third"], "");  // the flag was released with the first answer
  // The video-call link check: no Wi-Fi here, and the same path MTU.
  EXPECT_EQ(r["link"].dump(),
            R"({"wifiSsid":null,"wifiRssi":null,"wifiSignalPct":null,"wifiRssiEstimated":false,"wifiChannel":null,"pmtu":1428})");
}

// The part that runs inside the client namespace (only when started by the test above).
TEST(HealthCheckInside, Report) {
  const char* dir = std::getenv("VORLINDE_HEALTH_INNER");
  if (!dir) GTEST_SKIP() << "runs only inside the test network";
  vl::HealthSettings s = vl::default_health_settings();
  s.anchors = {{"10.0.9.1", vl::AnchorFamily::Ipv4, 443},
               {"10.0.9.2", vl::AnchorFamily::Ipv4, 443},
               {"10.0.8.1", vl::AnchorFamily::Ipv4, 443},  // silent: the check lasts at least 2 s
               {"fd00:9::2", vl::AnchorFamily::Ipv6, 443}};
  s.web_host = "web.test";
  s.link_quality_target = "10.0.9.2";
  vl::set_health_settings(s);
  vl::test::TestApp t;
  auto first = std::async(std::launch::async, [&] { return t.call("health_check"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto second = t.call("health_check");
  auto report = first.get();
  ASSERT_TRUE(report.ok()) << report.error_text();
  auto third = t.call("health_check");
  auto link = t.call("vc_link_quality");
  ASSERT_TRUE(link.ok()) << link.error_text();
  vl::Json out = {{"report", report.json()}, {"second", second.ok() ? "" : second.error_text()},
                 {"third", third.ok() ? "" : third.error_text()}, {"link", link.json()}};
  std::ofstream(std::string(dir) + "/report.json") << out.dump();
}

}  // namespace
