// A small routed topology of network namespaces for the probing tests, and a guard that moves
// the calling thread into one of them (threads it starts afterwards are born there).
//
//   client 10.201.1.2 ── 10.201.1.1 router1 10.201.2.1 ── 10.201.2.2 router2 10.201.3.1 ── 10.201.3.2 target
//   (fd01:1::/64, fd01:2::/64, fd01:3::/64 alike; router1 also has fe80::a on the client's link,
//   which the client reaches through its interface `client_link`)
//
// Every name carries the test's pid; the namespaces (and with them the veth pairs) are deleted
// in the destructor, also when the test failed.
#pragma once

#include "support/test_app.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vl::test {

class NetnsTopology {
 public:
  NetnsTopology() {
    std::string p = std::to_string(::getpid());
    client = "vlc" + p;
    router1 = "vlr" + p;
    router2 = "vls" + p;
    target = "vlt" + p;
    std::string s = "set -e\n";
    for (const auto& ns : {client, router1, router2, target}) {
      s += "ip netns add " + ns + "\n";
      s += "ip -n " + ns + " link set lo up\n";
      s += "ip netns exec " + ns + " sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0\n";
    }
    auto link = [&](const std::string& a, const std::string& an, const std::string& b, const std::string& bn) {
      s += "ip link add " + an + " netns " + a + " type veth peer name " + bn + " netns " + b + "\n";
    };
    std::string ca = "vm" + p + "ca", ra = "vm" + p + "ra", rb = "vm" + p + "rb", sa = "vm" + p + "sa",
                sb = "vm" + p + "sb", ta = "vm" + p + "ta";
    client_link = ca;
    link(client, ca, router1, ra);
    link(router1, rb, router2, sa);
    link(router2, sb, target, ta);
    auto addr = [&](const std::string& ns, const std::string& dev, const std::string& v4, const std::string& v6) {
      s += "ip -n " + ns + " addr add " + v4 + " dev " + dev + "\n";
      s += "ip -n " + ns + " addr add " + v6 + " dev " + dev + " nodad\n";
      s += "ip -n " + ns + " link set " + dev + " up\n";
    };
    addr(client, ca, "10.201.1.2/24", "fd01:1::2/64");
    addr(router1, ra, "10.201.1.1/24", "fd01:1::1/64");
    s += "ip -n " + router1 + " addr add fe80::a/64 dev " + ra + " nodad\n";  // a known link-local
    addr(router1, rb, "10.201.2.1/24", "fd01:2::1/64");
    addr(router2, sa, "10.201.2.2/24", "fd01:2::2/64");
    addr(router2, sb, "10.201.3.1/24", "fd01:3::1/64");
    addr(target, ta, "10.201.3.2/24", "fd01:3::2/64");
    auto route = [&](const std::string& ns, const std::string& to, const std::string& via) {
      s += "ip -n " + ns + " route add " + to + " via " + via + "\n";
    };
    route(client, "default", "10.201.1.1");
    route(client, "default", "fd01:1::1");
    route(router1, "10.201.3.0/24", "10.201.2.2");
    route(router1, "fd01:3::/64", "fd01:2::2");
    route(router2, "default", "10.201.2.1");
    route(router2, "default", "fd01:2::1");
    route(target, "default", "10.201.3.1");
    route(target, "default", "fd01:3::1");
    for (const auto& ns : {router1, router2})
      s += "ip netns exec " + ns + " sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1\n";
    if (sh(s) != 0) {
      remove();
      throw std::runtime_error("could not build the test topology");
    }
  }
  ~NetnsTopology() { remove(); }
  NetnsTopology(const NetnsTopology&) = delete;
  NetnsTopology& operator=(const NetnsTopology&) = delete;

  std::string client, router1, router2, target;
  std::string client_link;

 private:
  void remove() {
    for (const auto& ns : {client, router1, router2, target}) sh("ip netns del " + ns + " 2>/dev/null");
  }
};

// Moves the calling thread into a named namespace; moves it back when destroyed.
class EnterNetns {
 public:
  explicit EnterNetns(const std::string& name) {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("could not enter namespace " + name);
    }
    ::close(fd);
  }
  ~EnterNetns() {
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
  }
  EnterNetns(const EnterNetns&) = delete;
  EnterNetns& operator=(const EnterNetns&) = delete;

 private:
  int home_ = -1;
};

}  // namespace vl::test
