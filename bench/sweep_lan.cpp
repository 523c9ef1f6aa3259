// Sweep of an on-link /24 with 30 live hosts, beside `nmap -sn -n` and `fping -g`.
//
// Builds a LAN of network namespaces: the scanner's namespace holds a bridge (10.77.0.1/24) with
// 30 host namespaces on it, each with one address of the /24 spread over the block; every third
// host drops ping (icmp_echo_ignore_all) but still answers ARP and TCP. Then it runs, in turn and
// three rounds each, `subnet_sweep` through the real command path (default ports, no system
// resolver, as nmap -n), `nmap -sn -n 10.77.0.0/24` and `fping -a -q -g 10.77.0.0/24`, each
// after the scanner's neighbour table was flushed. Printed: the medians, the ratios ours / peer,
// and the live set each found beside the 31 addresses that are up (the 30 hosts and the
// scanner's own). fping only pings, so it misses the hosts that drop ping.
#include "bench_util.hpp"
#include "dns/resolver.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <regex>
#include <set>
#include <sstream>

namespace {

constexpr int kHosts = 30, kRounds = 3;
const std::string kNet = "10.77.0.";

int host_octet(int k) { return 3 + 8 * k; }  // .3, .11, ... .235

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

}  // namespace

int main() {
  bench::title("subnet_sweep: on-link /24, 30 live hosts (10 drop ping), beside nmap -sn -n and fping -g");
  if (!bench::can_build_namespaces()) return 0;
  vl::test::NetNs scanner("bsweep");
  if (!scanner.ok() || scanner.run("ip link add br0 type bridge && ip addr add " + kNet +
                                   "1/24 dev br0 && ip link set br0 up") != 0)
    return bench::not_run("could not build the scanner's namespace and bridge");
  std::vector<std::unique_ptr<vl::test::NetNs>> hosts;
  std::set<std::string> expected{kNet + "1"};
  for (int k = 0; k < kHosts; ++k) {
    auto h = std::make_unique<vl::test::NetNs>("bsh" + std::to_string(k));
    std::string port = "bsp" + std::to_string(k);
    std::string ip = kNet + std::to_string(host_octet(k));
    bool ok = h->ok() &&
              vl::test::sh("ip link add " + port + " netns " + scanner.name() + " type veth peer name eth0 netns " +
                           h->name()) == 0 &&
              scanner.run("ip link set " + port + " master br0 && ip link set " + port + " up") == 0 &&
              h->run("ip addr add " + ip + "/24 dev eth0 && ip link set eth0 up") == 0 &&
              (k % 3 != 0 || h->run("sysctl -qw net.ipv4.icmp_echo_ignore_all=1") == 0);
    if (!ok)
      return bench::not_run("could not build host namespace " + std::to_string(k));
    expected.insert(ip);
    hosts.push_back(std::move(h));
  }
  // Everything from here on runs in the scanner's namespace: the program's runtime threads and
  // the peer tools this thread starts.
  auto inside = bench::enter(scanner);
  if (!inside) return 0;
  vl::test::TempDir dir;
  vl::dns::set_system_config_path(dir.path() / "no-resolv.conf");  // no names, as nmap -n
  vl::test::TestApp app;
  auto flush = [] { vl::test::sh("ip neigh flush all >/dev/null 2>&1"); };
  // Let the bridge ports settle (they forward once they are up).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<double> ours, nmap, fping;
  std::set<std::string> ours_set, nmap_set, fping_set;
  bool ours_failed = false;
  for (int r = 0; r < kRounds; ++r) {
    flush();
    auto start = bench::Clock::now();
    auto out = app.call("subnet_sweep", {{"cidr", kNet + "0/24"}, {"ports", vl::Json::array()}});
    double s = bench::seconds_since(start);
    if (!out.ok()) {
      bench::note("subnet_sweep failed: " + out.error_text());
      ours_failed = true;
    } else {
      ours.push_back(s);
      ours_set.clear();
      for (const auto& row : out.json()) ours_set.insert(row["ip"].get<std::string>());
    }
    flush();
    if (auto p = bench::run_peer({"nmap", "-sn", "-n", kNet + "0/24"}, std::chrono::seconds(60))) {
      nmap.push_back(p->seconds);
      nmap_set = nmap_up(p->result.out);
    }
    flush();
    if (auto p = bench::run_peer({"fping", "-a", "-q", "-g", kNet + "0/24"}, std::chrono::seconds(60))) {
      fping.push_back(p->seconds);
      fping_set = lines(p->result.out);
    }
  }
  bench::side_by_side("vorlinde subnet_sweep", ours, "nmap -sn -n", nmap);
  if (!fping.empty()) bench::side_by_side("vorlinde subnet_sweep", {}, "fping -g", fping);
  if (!ours.empty() && !fping.empty()) bench::row("ratio vorlinde / fping -g", bench::median(ours) / bench::median(fping), "", 2);
  if (!ours_failed) bench::note("vorlinde: " + summary(ours_set, expected));
  if (!nmap.empty()) bench::note("nmap -sn: " + summary(nmap_set, expected));
  if (!fping.empty()) bench::note("fping -g: " + summary(fping_set, expected) + " (ping only)");
  if (!ours.empty() && !nmap.empty()) bench::note("vorlinde and nmap found the same hosts: " + bench::yes_no(ours_set == nmap_set));
}
