// The end of the program: every long-running session kind is running when the application is
// shut down and destroyed at once; afterwards none of their threads is left, and nothing touches
// the destroyed application (the sanitizer build reports any later use).
#include "support/netns.hpp"
#include "support/terminal_peers.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>

namespace {

using vl::Json;
using vl::test::NetNs;
using vl::test::NsEnter;
using vl::test::RecordedEvent;
using vl::test::TestApp;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

bool has_event(TestApp& t, const std::string& name) {
  return t.sink().wait_for(
      [&](const std::vector<RecordedEvent>& evs) {
        for (const auto& e : evs)
          if (e.name == name) return true;
        return false;
      },
      std::chrono::seconds(15));
}

// A TCP peer that accepts connections (the kernel completes them) and never says anything.
vl::UniqueFd silent_listener(std::uint16_t* port) {
  vl::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 8) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return {};
  *port = ntohs(sa.sin_port);
  return fd;
}

TEST(Shutdown, EverySessionKindEndsWithTheApp) {
  // A namespace of its own: the capture has a link to listen on, the routes lead nowhere, and
  // the sharing announcements stay inside.
  NetNs ns{"shut"};
  ASSERT_TRUE(ns.ok());
  ASSERT_EQ(ns.run("ip link add sd0 type veth peer name sd1 && ip addr add 10.91.0.1/24 dev sd0 && "
                   "ip link set sd0 up && ip link set sd1 up"),
            0);
  vl::test::PtyPair serial;
  ASSERT_TRUE(serial.running());
  vl::test::TempDir served;
  const std::size_t before = thread_count();
  {
    NsEnter in(ns);
    ASSERT_TRUE(in.ok());
    std::uint16_t silent_port = 0;
    auto silent = silent_listener(&silent_port);
    ASSERT_TRUE(silent);
    auto t = std::make_unique<TestApp>();
    auto telnet = vl::test::save_connection(*t, {{"name", "silent"}, {"protocol", "telnet"}, {"host", "127.0.0.1"},
                                                 {"port", silent_port}, {"username", ""}, {"authKind", "none"}});
    ASSERT_EQ(telnet.size(), 32u) << telnet;

    ASSERT_TRUE(t->call("start_discovery", {{"interface", "sd0"}}).ok());
    ASSERT_TRUE(t->call("start_ping", {{"options", {{"host", "127.0.0.1"}}}}).ok());
    ASSERT_TRUE(t->call("start_traceroute", {{"options", {{"host", "10.91.0.2"}}}}).ok());
    ASSERT_TRUE(t->call("start_mtr", {{"target", "10.91.0.2"}, {"options", Json::object()}}).ok());
    ASSERT_TRUE(t->call("terminal_connect", {{"paneId", "remote"}, {"connectionId", telnet}}).ok());
    ASSERT_TRUE(t->call("terminal_connect_serial", {{"paneId", "serial"}, {"path", serial.a()}, {"baud", 9600}}).ok());
    ASSERT_TRUE(t->call("syslog_start", {{"port", 0}}).ok());
    ASSERT_TRUE(t->call("tftp_start", {{"dir", served.path().string()}, {"port", 0}, {"writable", false}}).ok());
    ASSERT_TRUE(t->call("beam_start_share", {{"payload", "sealed"}, {"name", "Desk"}}).ok());
    ASSERT_TRUE(t->call("beam_listen_nearby").ok());
    // Each session is under way.
    for (auto name : {"discovery://listening", "ping://data", "mtr://update", "terminal://connected"})
      EXPECT_TRUE(has_event(*t, name)) << name;

    t.reset();
  }
  // Nothing of the application runs on: its threads are all gone at once.
  EXPECT_TRUE(vl::test::eventually([&] { return thread_count() == before; }, 3000))
      << thread_count() << " threads against " << before << " before the application";
}

}  // namespace
