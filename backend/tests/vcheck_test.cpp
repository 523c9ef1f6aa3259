#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

// A listening socket on loopback (IPv4 or IPv6) and its port; closed with the object.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(bool v6 = false) {
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len);
    ::listen(fd, 64);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() { ::close(fd); }
};

// A listener whose accept queue is full: further connection attempts are silently dropped.
struct SilentListener {
  Listener l;
  int client = -1;
  SilentListener() {
    ::listen(l.fd, 0);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(l.port);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~SilentListener() { ::close(client); }
};

std::uint16_t closed_port() {
  Listener l;
  return l.port;  // nothing listens once it is closed
}

vl::Json endpoint(const std::string& id, const std::string& host, std::uint16_t port, const std::string& proto = "tcp") {
  return {{"id", id}, {"label", "Label " + id}, {"host", host}, {"port", port}, {"proto", proto}};
}

TEST(VcReachability, RowsInOrderWithEchoedFields) {
  vl::test::TestApp t;
  Listener v4, v6(true);
  auto refused = closed_port();
  vl::Json targets = {endpoint("a", "127.0.0.1", refused), endpoint("b", "127.0.0.1", v4.port, "udp"),
                      endpoint("c", "[::1]", v6.port), endpoint("d", "localhost", v4.port),
                      endpoint("e", "no-such-host.invalid", 443)};
  auto out = t.call("vc_reachability", {{"targets", targets}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  const auto& rows = out.json();
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(rows[0]["reachable"], false);
  EXPECT_TRUE(rows[0]["rttMs"].is_null());
  EXPECT_EQ(rows[1]["reachable"], true);
  EXPECT_TRUE(rows[1]["rttMs"].is_number());
  EXPECT_EQ(rows[1]["proto"], "udp");  // still probed over TCP, label echoed
  EXPECT_EQ(rows[1]["label"], "Label b");
  EXPECT_EQ(rows[2]["host"], "[::1]");
  EXPECT_EQ(rows[2]["reachable"], true);
  EXPECT_EQ(rows[3]["reachable"], true);
  EXPECT_EQ(rows[4]["reachable"], false);
  // Keys in their documented order.
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "host", "port", "proto", "reachable", "rttMs"}));
}

TEST(VcReachability, LimitsAndArguments) {
  vl::test::TestApp t;
  EXPECT_EQ(t.call("vc_reachability", {{"targets", vl::Json::array()}}).json(), vl::Json::array());
  Listener l;
  vl::Json many = vl::Json::array();
  for (int i = 0; i < 64; ++i) many.push_back(endpoint(std::to_string(i), "127.0.0.1", l.port));
  auto out = t.call("vc_reachability", {{"targets", many}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json().size(), 64u);
  for (const auto& r : out.json()) EXPECT_EQ(r["reachable"], true);
  many.push_back(endpoint("x", "127.0.0.1", l.port));
  EXPECT_EQ(t.call("vc_reachability", {{"targets", many}}).error_text(), "Too many targets (65). Limit to 64.");
  EXPECT_EQ(t.call("vc_reachability", {{"targets", {{{"id", "a"}}}}}).error_text(),
            "invalid args `targets` for command `vc_reachability`: missing field `label`");
  EXPECT_EQ(t.call("vc_reachability", {{"targets", {"x"}}}).error_text(),
            "invalid args `targets` for command `vc_reachability`: invalid type: string \"x\", expected struct Endpoint");
}

TEST(VcReachability, RefusalAnswersAtOnceSilenceAtTheLimit) {
  vl::test::TestApp t;
  struct Case {
    std::uint16_t port;
    double min_s, max_s;  // the attempt limit is 3 s
  };
  SilentListener silent;
  for (auto c : {Case{closed_port(), 0, 2.0}, Case{silent.l.port, 2.9, 30}}) {
    auto start = Clock::now();
    auto out = t.call("vc_reachability", {{"targets", {endpoint("a", "127.0.0.1", c.port)}}});
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()[0]["reachable"], false);
    EXPECT_TRUE(out.json()[0]["rttMs"].is_null());
    EXPECT_GE(took, c.min_s) << c.port;
    EXPECT_LT(took, c.max_s) << c.port;
  }
}

// A name whose resolution hangs (the name server never answers) is cut at the attempt limit; an IP
// address beside it is not held up by that resolution. Runs in a copy of this program inside a
// namespace whose resolv.conf names 127.0.0.1, where the copy holds UDP port 53 without reading.
TEST(VcReachability, AHangingResolutionIsCutAtTheLimit) {
  namespace fs = std::filesystem;
  const std::string id = std::to_string(::getpid()), ns = "vlvc-" + id;
  const fs::path dir = fs::temp_directory_path() / ("vl-vcheck-" + id);
  fs::create_directories(dir);
  struct Cleanup {
    std::string ns;
    fs::path dir;
    ~Cleanup() {
      vl::test::sh("ip netns del " + ns + " 2>/dev/null");
      fs::remove_all("/etc/netns/" + ns);
      fs::remove_all(dir);
    }
  } cleanup{ns, dir};
  const std::string in = "ip netns exec " + ns + " ";
  for (const std::string& step :
       {"ip netns add " + ns, in + "ip link set lo up",
        "mkdir -p /etc/netns/" + ns + " && printf 'nameserver 127.0.0.1\\noptions timeout:10 attempts:1\\n' > /etc/netns/" +
            ns + "/resolv.conf"})
    ASSERT_EQ(vl::test::sh(step), 0) << step;
  int rc = vl::test::sh("VORLINDE_VCHECK_INNER=" + dir.string() + " " + in + fs::read_symlink("/proc/self/exe").string() +
                        " --gtest_filter=VcReachabilityInside.* > " + (dir / "inner.log").string() + " 2>&1");
  std::ifstream f(dir / "result.json");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  std::ifstream log(dir / "inner.log");
  ASSERT_TRUE(rc == 0 && !text.empty()) << std::string((std::istreambuf_iterator<char>(log)), {});
  auto r = vl::Json::parse(text);
  EXPECT_LT(r["seconds"].get<double>(), 8.0);  // the resolver itself waits 10 s
  EXPECT_EQ(r["rows"][0]["reachable"], false);
  EXPECT_EQ(r["rows"][1]["reachable"], true);
}

TEST(VcReachabilityInside, HangingResolution) {
  const char* dir = std::getenv("VORLINDE_VCHECK_INNER");
  if (!dir) GTEST_SKIP() << "runs only inside its namespace";
  Listener l;
  int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(53);
  ASSERT_EQ(::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto* t = new vl::test::TestApp;  // left to the process end: its resolver thread still waits
  auto start = Clock::now();
  auto out = t->call("vc_reachability",
                     {{"targets", {endpoint("name", "hangs.example", 443), endpoint("ip", "127.0.0.1", l.port)}}});
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(out.ok()) << out.error_text();
  std::ofstream(std::string(dir) + "/result.json") << vl::Json{{"seconds", took}, {"rows", out.json()}}.dump();
  std::fflush(nullptr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);  // without waiting for the abandoned resolution
}

}  // namespace
