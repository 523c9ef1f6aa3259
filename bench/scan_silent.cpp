// Port scan of nmap's top 1000 TCP ports of a silent host, beside `nmap -sT -Pn -n -T4 --top-ports 1000`.
//
// The target sits behind a router namespace that drops everything for it (a blackhole route), so
// no port answers and every attempt runs into its time-out. The 1000 ports are nmap's own most
// frequent ones (from its nmap-services table); ours scans them as the interface does, one
// `parse_ports_spec` of the list and one `port_scan` with the interface's 800 ms time-out. Three
// rounds, alternating with nmap, which retries and backs off and so takes about 100 s a round.
// Printed: the medians, the ratio ours / nmap, and whether both found no port open.
#include "bench_util.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <fstream>
#include <sstream>

namespace {

constexpr int kRounds = 3;
const std::string kTarget = "10.82.2.2";

// nmap's 1000 most frequent TCP ports, as a port-list text; empty when its table is missing.
std::string top_ports(std::size_t count) {
  std::ifstream in("/usr/share/nmap/nmap-services");
  std::vector<std::pair<double, int>> ports;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string name, port_proto;
    double freq = 0;
    if (!(ls >> name >> port_proto >> freq)) continue;
    auto slash = port_proto.find('/');
    if (slash == std::string::npos || port_proto.substr(slash + 1) != "tcp") continue;
    ports.emplace_back(freq, std::stoi(port_proto.substr(0, slash)));
  }
  std::stable_sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string spec;
  for (std::size_t i = 0; i < std::min(count, ports.size()); ++i)
    spec += (spec.empty() ? "" : ",") + std::to_string(ports[i].second);
  return spec;
}

}  // namespace

int main() {
  bench::title("port_scan: top 1000 ports of a silent host, beside nmap -sT -Pn -n -T4 --top-ports 1000");
  if (!bench::can_build_namespaces()) return 0;
  std::string spec = top_ports(1000);
  if (spec.empty())
    return bench::not_run("nmap's port table /usr/share/nmap/nmap-services is missing (is nmap installed?)");
  vl::test::NetNs scanner("bsscan"), router("bsscanrt");
  if (!scanner.ok() || !router.ok() || !vl::test::black_hole(scanner, router, "10.82.2.0/24"))
    return bench::not_run("could not build the namespaces");
  auto inside = bench::enter(scanner);
  if (!inside) return 0;
  vl::test::TestApp app;

  std::vector<double> ours, nmap;
  std::size_t ours_open = 0, nmap_open = 0, scanned = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto start = bench::Clock::now();
    auto ports = app.call("parse_ports_spec", {{"spec", spec}});
    auto rows = ports.ok() ? app.call("port_scan", {{"target", kTarget}, {"ports", ports.json()}, {"timeoutMs", 800}},
                                      std::chrono::seconds(120))
                           : ports;
    double s = bench::seconds_since(start);
    if (!rows.ok()) {
      bench::note("vorlinde failed: " + rows.error_text());
    } else {
      ours.push_back(s);
      scanned = rows.json().size();
      ours_open = static_cast<std::size_t>(
          std::count_if(rows.json().begin(), rows.json().end(), [](const vl::Json& row) { return row["open"] == true; }));
    }
    if (auto p = bench::run_peer({"nmap", "-sT", "-Pn", "-n", "-T4", "--top-ports", "1000", kTarget},
                                 std::chrono::seconds(240))) {
      nmap.push_back(p->seconds);
      nmap_open = bench::nmap_open_ports(p->result.out).size();
    }
  }
  bench::side_by_side("vorlinde port_scan", ours, "nmap -sT -T4 --top-ports 1000", nmap);
  if (!ours.empty()) bench::note("vorlinde: " + std::to_string(scanned) + " ports scanned, " + std::to_string(ours_open) + " open");
  if (!nmap.empty()) bench::note("nmap: " + std::to_string(nmap_open) + " open");
  if (!ours.empty() && !nmap.empty()) bench::note("same result (no port open): " + bench::yes_no(ours_open == 0 && nmap_open == 0));
}
