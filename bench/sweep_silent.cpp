// Sweep of a silent /24 (nothing answers), beside `fping -g`.
//
// Two blocks, both with no host at all, swept from a namespace of their own:
// - on-link: 10.78.0.0/24 on a link whose far end has no address (ARP goes unanswered);
// - routed: 10.79.0.0/24 behind a router namespace that drops it (a blackhole route), so every
//   probe meets silence and runs into its time-out.
// For each, `subnet_sweep` (default ports, no system resolver) and `fping -a -q -g` run in turn,
// three rounds each, after the neighbour table was flushed. Printed: medians, the ratio ours /
// fping and whether both found the same hosts up (only the scanner's own address in the on-link
// block, nothing in the routed one).
#include "bench_util.hpp"
#include "dns/resolver.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <unistd.h>

#include <set>
#include <sstream>

namespace {

constexpr int kRounds = 3;

void compare(vl::test::TestApp& app, const std::string& block, const std::string& what) {
  bench::title(("subnet_sweep: silent " + what + " /24 " + block + ", beside fping -g").c_str());
  std::vector<double> ours, fping;
  std::set<std::string> ours_set, fping_set;
  for (int r = 0; r < kRounds; ++r) {
    vl::test::sh("ip neigh flush all >/dev/null 2>&1");
    auto start = bench::Clock::now();
    auto out = app.call("subnet_sweep", {{"cidr", block}, {"ports", vl::Json::array()}}, std::chrono::seconds(120));
    double s = bench::seconds_since(start);
    if (!out.ok()) {
      bench::note("subnet_sweep failed: " + out.error_text());
    } else {
      ours.push_back(s);
      ours_set.clear();
      for (const auto& row : out.json()) ours_set.insert(row["ip"].get<std::string>());
    }
    vl::test::sh("ip neigh flush all >/dev/null 2>&1");
    if (auto p = bench::run_peer({"fping", "-a", "-q", "-g", block}, std::chrono::seconds(120))) {
      fping.push_back(p->seconds);
      fping_set.clear();
      std::istringstream in(p->result.out);
      for (std::string l; std::getline(in, l);)
        if (!l.empty()) fping_set.insert(l);
    }
  }
  bench::side_by_side("vorlinde subnet_sweep", ours, "fping -g", fping);
  auto list = [](const std::set<std::string>& s) {
    std::string t;
    for (const auto& a : s) t += (t.empty() ? "" : " ") + a;
    return t.empty() ? std::string("none") : t;
  };
  if (!ours.empty()) bench::note("vorlinde hosts up: " + list(ours_set) + "");
  if (!fping.empty()) bench::note("fping hosts up: " + list(fping_set));
  if (!ours.empty() && !fping.empty()) bench::note("same result: " + bench::yes_no(ours_set == fping_set));
}

}  // namespace

int main() {
  // Each sweep prints its own title; one that did not run at all says so under a title of its own.
  auto not_run = [](const std::string& why) {
    bench::title("subnet_sweep: silent /24 beside fping -g");
    return bench::not_run(why);
  };
  if (::geteuid() != 0) return not_run("building network namespaces needs root");
  vl::test::NetNs scanner("bsilent"), far("bsilentfar"), router("bsilentrt");
  bool ok = scanner.ok() && far.ok() && router.ok() &&
            vl::test::link_veth(scanner, "lan0", "10.78.0.1/24", far, "lan0", "192.0.2.1/32") &&
            vl::test::black_hole(scanner, router, "10.79.0.0/24");
  if (!ok) return not_run("could not build the namespaces");
  auto inside = bench::enter(scanner);
  if (!inside) return 0;
  vl::test::TempDir dir;
  vl::dns::set_system_config_path(dir.path() / "no-resolv.conf");
  vl::test::TestApp app;
  compare(app, "10.78.0.0/24", "on-link");
  compare(app, "10.79.0.0/24", "routed");
}
