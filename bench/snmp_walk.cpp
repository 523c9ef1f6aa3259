// SNMP walk of the whole tree of an snmpd in a network namespace, beside `snmpbulkwalk -v2c -Cr20`.
//
// snmpd (its own configuration, read-only community, everything in view) runs in the foreground
// in a namespace linked to the scanner's. Ours is `snmp_walk` from OID 1 through the real command
// path (GetBulk, max-repetitions 20); the peer is `snmpbulkwalk -v2c -Cr20 -On` of .1. After one
// untimed walk (the agent fills its caches), forty-one rounds each, alternating, each side first in
// every other round: a walk takes a tenth of a second, so a few rounds are at the mercy of the
// machine's other work. Ours is timed from the call to the moment the dispatcher hands the answer
// over (as the window's bridge receives it). Two modes: quiet (whatever else the machine runs),
// and loaded, with as many CPU-bound processes as the machine has cores, at normal priority,
// started before the rounds and killed after them. Printed per mode: the medians, the ratio
// ours / snmpbulkwalk (goal <= 1.0), the CPU seconds of each side (ours: this process; the peer:
// the child's own), and whether the two walks of every round list the same OIDs in the same
// order. The running
// processes' tables (hrSWRun, hrSWRunPerf) are left out of the agent's view: on a shared machine
// processes come and go between two walks, so those rows could never match; for the same reason
// the agent's namespace has no IPv6. snmpbulkwalk runs in this program's session, so it shares
// the load's scheduling group as ours does; snmpd serves both from a session of its own.
#include "bench_pair.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr int kRounds = 41;
const std::string kAgent = "10.81.0.2";

// The OIDs of snmpbulkwalk -On output, in order: lines ".1.3.6... = TYPE: value"; continuation
// lines of multi-line strings and the end-of-view line are skipped.
std::vector<std::string> peer_oids(const std::string& out) {
  std::vector<std::string> oids;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.size() < 2 || l[0] != '.' || !std::isdigit(static_cast<unsigned char>(l[1]))) continue;
    auto eq = l.find(" = ");
    if (eq == std::string::npos || l.find("No more variables left", eq) != std::string::npos) continue;
    oids.push_back(l.substr(1, eq - 1));
  }
  return oids;
}

}  // namespace

int main() {
  bench::title("snmp_walk: the whole tree of snmpd in a namespace, beside snmpbulkwalk -v2c -Cr20");
  if (!bench::can_build_namespaces()) return 0;
  vl::test::NetNs scanner("bsnmp"), agent("bsnmpagent");
  if (!scanner.ok() || !agent.ok() ||
      !vl::test::link_veth(scanner, "a0", "10.81.0.1/24", agent, "m0", kAgent + "/24"))
    return bench::not_run("could not build the namespaces");
  // The agent's IPv6 tables change while the link's IPv6 state settles (an interface's rows come
  // and go between two walks), so the agent's namespace runs without IPv6: both walks see the
  // same tree.
  if (agent.run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1") != 0)
    return bench::not_run("could not turn IPv6 off in the agent's namespace");
  vl::test::TempDir dir;
  auto conf = dir.write("snmpd.conf",
                        "view walk included .1\n"
                        "view walk excluded .1.3.6.1.2.1.25.4\n"
                        "view walk excluded .1.3.6.1.2.1.25.5\n"
                        "rocommunity public 10.81.0.0/24 -V walk\n"
                        "sysName vorlinde-bench\n");
  vl::SpawnOptions quiet;
  quiet.stdout_mode = quiet.stderr_mode = vl::ChildOutput::Null;
  auto snmpd = agent.spawn({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf.string(), "-p",
                            (dir.path() / "pid").string(), "udp:" + kAgent + ":161"},
                           quiet);
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = agent.out("ss -lunH").find(kAgent + ":161") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!up)
    return bench::not_run("snmpd did not start (is the snmpd package installed?)");
  auto inside = bench::enter(scanner);
  if (!inside) return 0;
  bench::BenchApp app;

  // One untimed walk first fills the agent's table caches for both sides.
  app.call("snmp_walk", {{"host", kAgent}, {"community", "public"}, {"oid", "1"}});
  std::vector<std::string> ours_oids, theirs;
  std::size_t ours_rows = 0, peer_rows = 0;
  // With VL_BENCH_DUMP=prefix, the OIDs of both sides go to prefix.ours and prefix.peer: those of
  // the first round that disagreed, or else of the last round.
  bool dumped = false;
  auto dump = [&dumped](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const char* prefix = std::getenv("VL_BENCH_DUMP");
    if (!prefix || dumped) return;
    dumped = true;
    std::ofstream fa(std::string(prefix) + ".ours"), fb(std::string(prefix) + ".peer");
    for (const auto& o : a) fa << o << "\n";
    for (const auto& o : b) fb << o << "\n";
  };
  auto rounds = [&](const std::string& mode) {
    bench::Pair pair;
    pair.ours_label = "vorlinde snmp_walk";
    pair.peer_label = "snmpbulkwalk -Cr20";
    pair.goal = 1.0;
    for (int r = 0; r < kRounds; ++r) {
      bool ours_ok = false, peer_ok = false;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (r % 2 == 0)) {
          const double cpu = bench::own_cpu_seconds();
          auto start = bench::Clock::now(), answered = start;
          auto out = app.call("snmp_walk", {{"host", kAgent}, {"community", "public"}, {"oid", "1"}}, &answered);
          const double s = std::chrono::duration<double>(answered - start).count();
          if (!out.ok()) {
            bench::note("snmp_walk failed: " + out.error_text());
            continue;
          }
          pair.ours.push_back(s);
          pair.ours_cpu.push_back(bench::own_cpu_seconds() - cpu);
          ours_oids.clear();
          for (const auto& row : out.json()) ours_oids.push_back(row["oid"].get<std::string>());
          ours_ok = true;
        } else {
          const double cpu = bench::children_cpu_seconds();
          if (auto p = bench::run_peer_alongside({"snmpbulkwalk", "-v2c", "-c", "public", "-Cr20", "-On", kAgent, ".1"},
                                       std::chrono::seconds(60))) {
            pair.peer.push_back(p->seconds);
            pair.peer_cpu.push_back(bench::children_cpu_seconds() - cpu);
            theirs = peer_oids(p->result.out);
            peer_ok = true;
          }
        }
      }
      if (ours_ok && peer_ok) {
        ours_rows = ours_oids.size(), peer_rows = theirs.size();
        std::size_t differ = 0;
        for (std::size_t i = 0; i < std::max(ours_oids.size(), theirs.size()); ++i)
          differ += i >= ours_oids.size() || i >= theirs.size() || ours_oids[i] != theirs[i];
        if (differ) {
          pair.differ("round " + std::to_string(r + 1) + ": " + std::to_string(differ) + " positions differ, rows " +
                      std::to_string(ours_oids.size()) + " and " + std::to_string(theirs.size()));
          dump(ours_oids, theirs);
        }
      }
    }
    bench::note(mode + ":");
    pair.print();
    bench::note("rows of the last compared round: vorlinde " + std::to_string(ours_rows) + ", snmpbulkwalk " +
                std::to_string(peer_rows));
  };
  rounds("quiet (other programs of the machine keep running)");
  {
    bench::Load load;
    rounds(load.describe());
  }
  dump(ours_oids, theirs);
}
