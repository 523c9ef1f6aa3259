// Network namespaces made by a test, so that tests can talk over real links without touching
// any network but their own. Every namespace is named after the test process's pid and removed
// when its object goes out of scope, also when the test fails.
#pragma once

#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vl::test {

class NetNs {
 public:
  // Creates "vl-<tag>-<pid>" with its loopback up. ok() tells whether that worked.
  explicit NetNs(const std::string& tag);
  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

  // Runs a shell command line inside the namespace; its exit code, or its standard output.
  int run(const std::string& command) const;
  std::string out(const std::string& command) const;
  // Starts a program inside the namespace in the foreground (a peer such as dnsmasq); it is
  // killed when the returned process is destroyed. The empty process when it cannot start.
  ChildProcess spawn(const std::vector<std::string>& argv, const SpawnOptions& opts = {}) const;

 private:
  std::string name_;
  bool ok_ = false;
};

// Links two namespaces with a veth pair: `if_a` with `cidr_a` in `a`, `if_b` with `cidr_b` in
// `b`; both ends up. With `default_routes`, each side also routes everything over its end.
// Returns false when a step failed.
bool link_veth(const NetNs& a, const std::string& if_a, const std::string& cidr_a, const NetNs& b,
               const std::string& if_b, const std::string& cidr_b, bool default_routes = false);

// Makes `prefix` (such as "192.0.2.0/24") a black hole as seen from `a`: its packets go over a
// veth link to `b`, which forwards them into a blackhole route, so nothing ever answers (no
// reply, no reset, no ICMP). Returns false when a step failed.
bool black_hole(const NetNs& a, const NetNs& b, const std::string& prefix);

// Moves the calling thread into a namespace until the object goes out of scope. Threads started
// meanwhile (an App's runtime and dispatcher, for instance) stay in that namespace for good.
class NsEnter {
 public:
  explicit NsEnter(const NetNs& ns);
  ~NsEnter();
  NsEnter(const NsEnter&) = delete;
  NsEnter& operator=(const NsEnter&) = delete;
  bool ok() const { return ok_; }

 private:
  UniqueFd home_;
  bool ok_ = false;
};

// dnsmasq as the DHCP server of `ns` on its interface `iface`, handing out the addresses of
// `range` (a --dhcp-range text) with the `options` (--dhcp-option texts). Its lease file lies
// under /tmp and is removed with the object, after dnsmasq has ended. ok() once it listens on
// port 67.
class DhcpServer {
 public:
  DhcpServer(const NetNs& ns, const std::string& iface, const std::string& range,
             const std::vector<std::string>& options = {}, ChildOutput stderr_mode = ChildOutput::Null);
  bool ok() const { return ok_; }
  ChildProcess& process() { return dnsmasq_; }

 private:
  struct Unlink {
    std::string path;
    ~Unlink();
  } leases_;
  ChildProcess dnsmasq_;
  bool ok_ = false;
};

// Polls `pred` every 20 ms until it holds or `limit_ms` passes; returns its last value.
bool eventually(const std::function<bool()>& pred, int limit_ms = 10000);

}  // namespace vl::test
