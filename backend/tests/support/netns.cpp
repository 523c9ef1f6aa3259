#include "support/netns.hpp"

#include "support/test_app.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vl::test {

namespace {
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

NetNs::NetNs(const std::string& tag) : name_("vl-" + tag + "-" + std::to_string(::getpid())) {
  sh("ip netns del " + name_ + " 2>/dev/null");  // a leftover of a crashed run with this pid
  ok_ = sh("ip netns add " + name_) == 0 && run("ip link set lo up") == 0;
}

NetNs::~NetNs() { sh("ip netns del " + name_ + " 2>/dev/null"); }

int NetNs::run(const std::string& command) const {
  return sh("ip netns exec " + name_ + " sh -c " + quote(command));
}

std::string NetNs::out(const std::string& command) const {
  return sh_out("ip netns exec " + name_ + " sh -c " + quote(command));
}

ChildProcess NetNs::spawn(const std::vector<std::string>& argv, const SpawnOptions& opts) const {
  std::vector<std::string> full{"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  std::string error;
  auto p = ChildProcess::spawn(full, opts, &error);
  return p ? std::move(*p) : ChildProcess{};
}

bool link_veth(const NetNs& a, const std::string& if_a, const std::string& cidr_a, const NetNs& b,
               const std::string& if_b, const std::string& cidr_b, bool default_routes) {
  if (sh("ip link add " + if_a + " netns " + a.name() + " type veth peer name " + if_b + " netns " + b.name()) != 0)
    return false;
  bool ok = a.run("ip addr add " + cidr_a + " dev " + if_a + " && ip link set " + if_a + " up") == 0 &&
            b.run("ip addr add " + cidr_b + " dev " + if_b + " && ip link set " + if_b + " up") == 0;
  if (ok && default_routes)
    ok = a.run("ip route add default dev " + if_a) == 0 && b.run("ip route add default dev " + if_b) == 0;
  return ok;
}

bool black_hole(const NetNs& a, const NetNs& b, const std::string& prefix) {
  return link_veth(a, "hole0", "10.45.0.1/24", b, "hole1", "10.45.0.2/24") &&
         b.run("sysctl -qw net.ipv4.ip_forward=1 && ip route add blackhole " + prefix) == 0 &&
         a.run("ip route add " + prefix + " via 10.45.0.2") == 0;
}

NsEnter::NsEnter(const NetNs& ns) : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  UniqueFd target(::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC));
  ok_ = home_ && target && ::setns(target.get(), CLONE_NEWNET) == 0;
}

NsEnter::~NsEnter() {
  if (home_) ::setns(home_.get(), CLONE_NEWNET);
}

DhcpServer::DhcpServer(const NetNs& ns, const std::string& iface, const std::string& range,
                       const std::vector<std::string>& options, ChildOutput stderr_mode)
    : leases_{"/tmp/" + ns.name() + "-dhcp-leases"} {
  std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--no-daemon", "--conf-file=/dev/null",
                                   "--port=0", "--interface=" + iface, "--bind-interfaces", "--no-ping",
                                   "--dhcp-range=" + range};
  for (const auto& o : options) argv.push_back("--dhcp-option=" + o);
  argv.push_back("--dhcp-leasefile=" + leases_.path);
  argv.push_back("--pid-file");
  dnsmasq_ = ns.spawn(argv, {ChildOutput::Null, stderr_mode, {}});
  ok_ = dnsmasq_.pid() > 0 && eventually([&] { return ns.run("ss -ulnH | grep -q ':67 '") == 0; });
}

DhcpServer::Unlink::~Unlink() { ::unlink(path.c_str()); }

bool eventually(const std::function<bool()>& pred, int limit_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vl::test
