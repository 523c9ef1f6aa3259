// Sweeps of an on-link /24, /22 and /20 (four calls of a /22, the largest block one call takes)
// beside `nmap -sn -n`, on a quiet machine and beside a busy one; the /24 also beside `fping -g`.
//
// Builds a LAN of network namespaces: the scanner's namespace holds a bridge (10.77.0.1/20) with
// 60 host namespaces on it: 30 spread over 10.77.0.0/24 and two in each other /24 of the /20.
// Every third host drops ping (icmp_echo_ignore_all) but still answers ARP and TCP. For each size,
// in alternating rounds, `subnet_sweep` runs through the real command path (default ports, no
// system resolver, as nmap -n) and then nmap, each after the scanner's neighbour table was
// flushed. Printed: the medians, the ratios ours / peer (goal: at most 1.5), the live set each
// found beside the hosts that are up, whether both found the same hosts, and the most neighbour
// entries being resolved at once during our sweeps beside the table's limits.
// Then the same beside a busy machine: one CPU-bound process per core, at normal priority.
// "quiet" or "busy" as the argument runs only that mode.
#include "bench_util.hpp"
#include "dns/resolver.hpp"
#include "platform/neighbours.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

constexpr int kLanHosts = 30;
const std::string kNet = "10.77.";

std::string host_address(int k) {
  if (k < kLanHosts) return kNet + "0." + std::to_string(3 + 8 * k);  // .3, .11, ... .235
  int j = k - kLanHosts;                                                // two in each of 10.77.1-15
  return kNet + std::to_string(1 + j / 2) + "." + std::to_string(j % 2 ? 200 : 77);
}

std::set<std::string> nmap_up(const std::string& out) {
  std::set<std::string> s;
  std::regex re(R"(Nmap scan report for (\S+))");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) s.insert((*it)[1]);
  return s;
}

std::set<std::string> lines(const std::string& out) {
  std::set<std::string> s;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) s.insert(l);
  return s;
}

std::string summary(const std::set<std::string>& found, const std::set<std::string>& expected) {
  std::size_t missing = 0, extra = 0;
  for (const auto& a : expected) missing += !found.count(a);
  for (const auto& a : found) extra += !expected.count(a);
  return std::to_string(found.size()) + " up (" + std::to_string(missing) + " missed, " + std::to_string(extra) +
         " extra): same as the live set: " + bench::yes_no(missing == 0 && extra == 0);
}

struct Size {
  std::string name;
  std::vector<std::string> blocks;  // one call each
  std::set<std::string> expected;
  std::string whole;  // the block as one call of nmap, when ours takes several
};

// One CPU-bound process per core until the object goes.
class BusyMachine {
 public:
  BusyMachine() {
    for (unsigned i = 0, n = std::max(1u, std::thread::hardware_concurrency()); i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyMachine() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
  }
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The most entries of the scanner's neighbour table being resolved at once, sampled every 5 ms
// while it runs.
class ResolvingPeak {
 public:
  ResolvingPeak()
      : thread_([this] {
          vl::RouteNetlink nl;
          while (!stop_) {
            std::size_t n = 0;
            for (const auto& e : nl.ipv4_neighbours()) n += e.resolving();
            peak_ = std::max(peak_.load(), n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~ResolvingPeak() {
    stop_ = true;
    thread_.join();
  }
  std::size_t peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

void compare(vl::test::TestApp& app, const Size& size, int rounds, const std::string& mode) {
  bench::title(("subnet_sweep: on-link " + size.name + " (" + std::to_string(size.blocks.size()) +
                " call(s)), " + std::to_string(size.expected.size()) + " live, beside nmap -sn -n, " + mode)
                   .c_str());
  auto flush = [] { vl::test::sh("ip neigh flush all >/dev/null 2>&1"); };
  std::vector<double> ours, nmap, nmap_whole, fping;
  std::set<std::string> ours_set, nmap_set, nmap_whole_set, fping_set;
  bool ours_failed = false;
  std::size_t peak = 0;
  for (int r = 0; r < rounds; ++r) {
    flush();
    std::set<std::string> found;
    double s = 0;
    {
      ResolvingPeak watch;
      auto start = bench::Clock::now();
      for (const auto& block : size.blocks) {
        auto out = app.call("subnet_sweep", {{"cidr", block}, {"ports", vl::Json::array()}}, std::chrono::seconds(120));
        if (!out.ok()) {
          bench::note("subnet_sweep " + block + " failed: " + out.error_text());
          ours_failed = true;
          break;
        }
        for (const auto& row : out.json()) found.insert(row["ip"].get<std::string>());
      }
      s = bench::seconds_since(start);
      peak = std::max(peak, watch.peak());
    }
    if (ours_failed) break;
    ours.push_back(s);
    ours_set = found;

    flush();
    found.clear();
    auto start = bench::Clock::now();
    bool nmap_ran = true;
    for (const auto& block : size.blocks) {
      auto p = bench::run_peer({"nmap", "-sn", "-n", block}, std::chrono::seconds(120));
      if (!p) {
        nmap_ran = false;
        break;
      }
      auto up = nmap_up(p->result.out);
      found.insert(up.begin(), up.end());
    }
    if (nmap_ran) {
      nmap.push_back(bench::seconds_since(start));
      nmap_set = found;
    }
    if (!size.whole.empty()) {
      flush();
      if (auto p = bench::run_peer({"nmap", "-sn", "-n", size.whole}, std::chrono::seconds(120))) {
        nmap_whole.push_back(p->seconds);
        nmap_whole_set = nmap_up(p->result.out);
      }
    }
    if (size.blocks.size() == 1 && size.name == "/24") {
      flush();
      if (auto p = bench::run_peer({"fping", "-a", "-q", "-g", size.blocks[0]}, std::chrono::seconds(60))) {
        fping.push_back(p->seconds);
        fping_set = lines(p->result.out);
      }
    }
  }
  bench::side_by_side("vorlinde subnet_sweep", ours, "nmap -sn -n", nmap);
  if (!nmap_whole.empty()) {
    bench::side_by_side("vorlinde subnet_sweep", {}, "nmap -sn -n " + size.whole + " in one call", nmap_whole);
    if (!ours.empty())
      bench::row("ratio vorlinde / nmap in one call", bench::median(ours) / bench::median(nmap_whole), "", 2);
  }
  bench::row("goal: ratio vorlinde / nmap at most", 1.5, "", 2);
  if (!ours.empty() && !nmap.empty()) {
    double best = bench::median(nmap);
    if (!nmap_whole.empty()) best = std::min(best, bench::median(nmap_whole));
    bench::note("goal met (against nmap's faster form): " + bench::yes_no(bench::median(ours) <= 1.5 * best));
  }
  if (!fping.empty()) {
    bench::side_by_side("vorlinde subnet_sweep", {}, "fping -g", fping);
    if (!ours.empty()) bench::row("ratio vorlinde / fping -g", bench::median(ours) / bench::median(fping), "", 2);
  }
  if (!ours_failed) bench::note("vorlinde: " + summary(ours_set, size.expected));
  if (!nmap.empty()) bench::note("nmap -sn: " + summary(nmap_set, size.expected));
  if (!nmap_whole.empty()) bench::note("nmap -sn in one call: " + summary(nmap_whole_set, size.expected));
  if (!fping.empty()) bench::note("fping -g: " + summary(fping_set, size.expected) + " (ping only)");
  if (!ours.empty() && !nmap.empty())
    bench::note("vorlinde and nmap found the same hosts: " + bench::yes_no(ours_set == nmap_set));
  auto limits = vl::read_neighbour_limits();
  bench::note("most neighbour entries being resolved at once during our sweeps: " + std::to_string(peak) +
              " (table limits " + std::to_string(limits.thresh1) + "/" + std::to_string(limits.thresh2) + "/" +
              std::to_string(limits.thresh3) + ")");
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  bench::title("subnet_sweep: on-link /24, /22 and /20 beside nmap -sn -n");
  if (!bench::can_build_namespaces()) return 0;
  vl::test::NetNs scanner("bsweep");
  if (!scanner.ok() || scanner.run("ip link add br0 type bridge && ip addr add " + kNet +
                                   "0.1/20 dev br0 && ip link set br0 up") != 0)
    return bench::not_run("could not build the scanner's namespace and bridge");
  std::vector<std::unique_ptr<vl::test::NetNs>> hosts;
  std::vector<std::string> live{kNet + "0.1"};
  const int total = kLanHosts + 30;
  for (int k = 0; k < total; ++k) {
    auto h = std::make_unique<vl::test::NetNs>("bsh" + std::to_string(k));
    std::string port = "bsp" + std::to_string(k);
    std::string ip = host_address(k);
    bool ok = h->ok() &&
              vl::test::sh("ip link add " + port + " netns " + scanner.name() + " type veth peer name eth0 netns " +
                           h->name()) == 0 &&
              scanner.run("ip link set " + port + " master br0 && ip link set " + port + " up") == 0 &&
              h->run("ip addr add " + ip + "/20 dev eth0 && ip link set eth0 up") == 0 &&
              (k % 3 != 0 || h->run("sysctl -qw net.ipv4.icmp_echo_ignore_all=1") == 0);
    if (!ok) return bench::not_run("could not build host namespace " + std::to_string(k));
    live.push_back(ip);
    hosts.push_back(std::move(h));
  }
  auto within = [&](int first_third, int last_third) {
    std::set<std::string> s;
    for (const auto& ip : live) {
      int third = std::stoi(ip.substr(kNet.size(), ip.find('.', kNet.size()) - kNet.size()));
      if (third >= first_third && third <= last_third) s.insert(ip);
    }
    return s;
  };
  std::vector<Size> sizes = {
      {"/24", {kNet + "0.0/24"}, within(0, 0)},
      {"/22", {kNet + "0.0/22"}, within(0, 3)},
      {"/20", {kNet + "0.0/22", kNet + "4.0/22", kNet + "8.0/22", kNet + "12.0/22"}, within(0, 15), kNet + "0.0/20"},
  };
  // Everything from here on runs in the scanner's namespace: the program's runtime threads and
  // the peer tools this thread starts.
  auto inside = bench::enter(scanner);
  if (!inside) return 0;
  vl::test::TempDir dir;
  vl::dns::set_system_config_path(dir.path() / "no-resolv.conf");  // no names, as nmap -n
  vl::test::TestApp app;
  // Let the bridge ports settle (they forward once they are up).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto run_all = [&](const std::string& mode) {
    for (const auto& size : sizes) compare(app, size, size.name == "/20" ? 2 : 3, mode);
  };
  if (only != "busy") run_all("quiet machine");
  if (only != "quiet") {
    BusyMachine busy;
    run_all("beside a busy machine (" + std::to_string(busy.count()) + " CPU-bound processes)");
  }
}
