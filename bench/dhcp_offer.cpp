// The DHCP probe beside nmap's broadcast-dhcp-discover script, against dnsmasq's DHCP server.
//
// Measures: the wall time from the start until the offer is reported: `dhcp_probe` through the
// real command path, against `nmap --script broadcast-dhcp-discover -e cli0`. Neither answers at
// the first offer: both listen for further offers for a set window, here the same 1 s for both
// (our probe's time-out, the script's timeout argument), so the difference is what each spends
// around that window (start-up, sending, reading). Alternately, three times
// each, from a client namespace linked to a server namespace where dnsmasq hands out leases (as
// the DHCP test sets them up). Printed: both medians, the ratio ours / nmap, and whether both
// saw one offer from the same server with the same mask, router, name servers and lease time.
//
// Needs root (namespaces, raw sockets for nmap) and nmap; without nmap only our side runs.
#include "bench_pair.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <unistd.h>

#include <sstream>

namespace {

constexpr int kRuns = 3;

// "| IP Offered: 10.66.0.57" lines of the script's output, as "IP Offered" -> "10.66.0.57".
std::map<std::string, std::string> script_fields(const std::string& out) {
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto start = line.find_first_not_of("|_ ");
    auto colon = line.find(": ", start);
    if (start == std::string::npos || colon == std::string::npos) continue;
    fields.emplace(line.substr(start, colon - start), line.substr(colon + 2));
  }
  return fields;
}

std::string joined(const vl::Json& list) {
  std::string out;
  for (const auto& v : list) out += (out.empty() ? "" : ", ") + v.get<std::string>();
  return out;
}

}  // namespace

int main() {
  bench::title("DHCP: first offer of dnsmasq, 1 s listening window; ours vs nmap --script broadcast-dhcp-discover");
  vl::test::NetNs client("bdhcpc"), server("bdhcps");
  if (!client.ok() || !server.ok() ||
      !vl::test::link_veth(client, "cli0", "10.66.0.9/24", server, "srv0", "10.66.0.1/24", true))
    return bench::not_run("the namespaces could not be made (needs root)");
  vl::test::DhcpServer dhcp(server, "srv0", "10.66.0.50,10.66.0.60,255.255.255.0,1h",
                            {"3,10.66.0.1", "6,10.66.0.1,10.66.0.2"});
  if (!dhcp.ok())
    return bench::not_run("dnsmasq did not start");
  bool have_nmap = vl::system_program("nmap").has_value();
  if (!have_nmap) bench::note("peer nmap: not run (not installed; scripts/setup installs nmap)");

  std::unique_ptr<bench::BenchApp> app;
  {
    auto in = bench::enter(client, "the client namespace");
    if (!in) return 0;
    app = std::make_unique<bench::BenchApp>();
  }

  bench::Pair pair{"vorlinde dhcp_probe", "nmap broadcast-dhcp-discover"};
  for (int run = 0; run < kRuns; ++run) {
    auto start = bench::Clock::now();
    auto out = app->call("dhcp_probe", {{"timeoutMs", 1000}});
    double seconds = bench::seconds_since(start);
    if (!out.ok() || out.json().empty()) {
      bench::note("dhcp_probe found no offer: " + (out.ok() ? out.json().dump() : out.error_text()));
      break;
    }
    pair.ours.push_back(seconds);
    const vl::Json& row = out.json()[0];

    if (!have_nmap) continue;
    auto peer = bench::run_peer({"ip", "netns", "exec", client.name(), "nmap", "-e", "cli0", "--script",
                                 "broadcast-dhcp-discover", "--script-args", "broadcast-dhcp-discover.timeout=1s"},
                                std::chrono::seconds(60));
    if (!peer) continue;
    pair.peer.push_back(peer->seconds);
    auto f = script_fields(peer->result.out);
    if (f["Server Identifier"] != row["serverIp"]) pair.differ("server: nmap '" + f["Server Identifier"] + "'");
    if (f["Subnet Mask"] != row["subnet"]) pair.differ("mask: nmap '" + f["Subnet Mask"] + "'");
    if (f["Router"] != row["router"]) pair.differ("router: nmap '" + f["Router"] + "'");
    if (f["Domain Name Server"] != joined(row["dns"])) pair.differ("dns: nmap '" + f["Domain Name Server"] + "'");
    if (f["IP Address Lease Time"] != "1h00m00s" || row["leaseSecs"] != 3600) pair.differ("lease time");
    if (f["IP Offered"].rfind("10.66.0.", 0) != 0) pair.differ("nmap saw no offer");
  }
  pair.print();
  app.reset();
  dhcp.process().terminate_and_reap();
}
