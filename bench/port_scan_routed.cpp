// Port scan of every port (1–65535) of a host two routed hops away, beside `nmap -sT -p- -T4 -n`.
//
// Namespaces: scanner — router — target, each link a veth pair, the router forwarding. The
// target listens on a few ports (accepted and closed by a thread of this program inside its
// namespace); every other port refuses. Ours scans the range as the interface does: 32 calls in
// turn, each `parse_ports_spec` for a range of at most 2048 ports and then `port_scan` of those
// ports with the interface's 800 ms time-out. Nine rounds, alternating with nmap, each side first
// in every other round, in two modes: quiet (whatever else the machine runs), and loaded, with as
// many CPU-bound processes as the machine has cores, at normal priority, started before the
// rounds and killed after them. Printed per mode: the medians, the ratio ours / nmap (goal
// <= 0.8), the CPU seconds of each side (ours: this process without the target's listening
// thread; nmap: the child's own) and whether every run of both found exactly the listening ports.
// nmap runs in this program's session, so it shares the load's scheduling group as ours does.
#include "bench_pair.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <poll.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

namespace {

constexpr int kRounds = 9, kChunk = 2048;
const std::string kTarget = "10.80.2.2";
const std::set<int> kOpen = {1, 22, 80, 443, 2047, 2048, 2049, 3306, 8080, 20000, 33333, 49152, 65535};

// Accepts and closes every connection to the listening ports, inside the target's namespace.
class Listeners {
 public:
  explicit Listeners(const vl::test::NetNs& ns) {
    std::promise<bool> ready;
    auto f = ready.get_future();
    thread_ = std::thread([this, &ns, &ready] {
      vl::test::NsEnter in(ns);
      for (int p : kOpen)
        if (int fd = bench::listen_tcp(p); fd >= 0) fds_.push_back({fd, POLLIN, 0});
      ready.set_value(in.ok() && fds_.size() == kOpen.size());
      while (!stop_)
        if (::poll(fds_.data(), fds_.size(), 50) > 0)
          for (auto& p : fds_)
            if (p.revents & POLLIN)
              for (int c; (c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(c);
      for (auto& p : fds_) ::close(p.fd);
    });
    ok_ = f.get();
  }
  ~Listeners() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }
  // CPU seconds the listening thread has used so far (it serves both sides).
  double cpu_seconds() {
    clockid_t id;
    timespec ts{};
    if (::pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || ::clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

 private:
  std::vector<pollfd> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  bool ok_ = false;
};

}  // namespace

int main() {
  bench::title("port_scan: ports 1-65535 of a host two routed hops away (32 calls), beside nmap -sT -p- -T4 -n");
  if (!bench::can_build_namespaces()) return 0;
  vl::test::NetNs scanner("bpscan"), router("bpscanrt"), target("bpscantg");
  bool ok = scanner.ok() && router.ok() && target.ok() &&
            vl::test::link_veth(scanner, "up0", "10.80.1.1/24", router, "down0", "10.80.1.2/24") &&
            vl::test::link_veth(router, "up1", "10.80.2.1/24", target, "down1", kTarget + "/24") &&
            router.run("sysctl -qw net.ipv4.ip_forward=1") == 0 &&
            scanner.run("ip route add 10.80.2.0/24 via 10.80.1.2") == 0 &&
            target.run("ip route add default via 10.80.2.1") == 0;
  if (!ok)
    return bench::not_run("could not build the namespaces");
  Listeners listeners(target);
  if (!listeners.ok())
    return bench::not_run("could not listen in the target's namespace");
  auto inside = bench::enter(scanner);
  if (!inside) return 0;
  vl::test::TestApp app;

  std::string failure;
  // One scan of every port as the interface makes it; the open ports, or nothing on failure.
  auto scan = [&]() -> std::optional<std::set<int>> {
    std::set<int> found;
    for (int first = 1; first <= 65535; first += kChunk) {
      int last = std::min(65535, first + kChunk - 1);
      auto ports = app.call("parse_ports_spec", {{"spec", std::to_string(first) + "-" + std::to_string(last)}});
      if (!ports.ok()) {
        failure = "parse_ports_spec: " + ports.error_text();
        return std::nullopt;
      }
      auto rows = app.call("port_scan", {{"target", kTarget}, {"ports", ports.json()}, {"timeoutMs", 800}});
      if (!rows.ok()) {
        failure = "port_scan: " + rows.error_text();
        return std::nullopt;
      }
      for (const auto& row : rows.json())
        if (row["open"] == true) found.insert(row["port"].get<int>());
    }
    return found;
  };
  auto rounds = [&](const std::string& mode) {
    bench::Pair pair;
    pair.ours_label = "vorlinde 32 x port_scan";
    pair.peer_label = "nmap -sT -p- -T4";
    pair.goal = 0.8;
    for (int r = 0; r < kRounds; ++r) {
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (r % 2 == 0)) {
          if (!failure.empty()) continue;
          const double cpu = bench::own_cpu_seconds() - listeners.cpu_seconds();
          auto start = bench::Clock::now();
          auto found = scan();
          const double s = bench::seconds_since(start);
          if (!found) continue;
          pair.ours.push_back(s);
          pair.ours_cpu.push_back(bench::own_cpu_seconds() - listeners.cpu_seconds() - cpu);
          if (*found != kOpen) pair.differ("ours found " + std::to_string(found->size()) + " open ports");
        } else {
          const double cpu = bench::children_cpu_seconds();
          if (auto p = bench::run_peer_alongside({"nmap", "-sT", "-p-", "-T4", "-n", kTarget}, std::chrono::seconds(120))) {
            pair.peer.push_back(p->seconds);
            pair.peer_cpu.push_back(bench::children_cpu_seconds() - cpu);
            if (bench::nmap_open_ports(p->result.out) != kOpen)
              pair.differ("nmap found " + std::to_string(bench::nmap_open_ports(p->result.out).size()) + " open ports");
          }
        }
      }
    }
    bench::note(mode + ":");
    if (!failure.empty()) bench::note("vorlinde failed: " + failure);
    pair.print();
  };
  rounds("quiet (other programs of the machine keep running)");
  bench::Load load;
  rounds(load.describe());
}
