// DNS lookups beside dig, against dnsmasq answering its own records.
//
// Measures: five lookups in turn (A, AAAA, MX, TXT and a reverse lookup) made through
// `dns_lookup` with dnsmasq as the explicit server, against the same five made by `dig +short`,
// one dig process per lookup as a user would type them; the two sides run alternately, five
// times each. Printed: the median wall time of the five lookups per side, the ratio ours / dig,
// and whether every lookup gave the same set of answers on both sides.
//
// The program runs in a network namespace of its own (it unshares at start, as root); dnsmasq
// listens on its loopback.
#include "bench_pair.hpp"
#include "support/lookups_peers.hpp"

#include <set>
#include <sstream>

namespace {

constexpr int kRuns = 5;
const std::string kServer = "127.0.0.1";

struct Lookup {
  std::string host, record;
  std::vector<std::string> dig_args;
};

const std::vector<Lookup> kLookups = {
    {"a.test", "A", {"a.test", "A"}},
    {"both.test", "AAAA", {"both.test", "AAAA"}},
    {"mx.test", "MX", {"mx.test", "MX"}},
    {"txt.test", "TXT", {"txt.test", "TXT"}},
    {"192.0.2.10", "reverse", {"-x", "192.0.2.10"}},
};

// dig +short writes TXT data as quoted strings ("hello " "world"); ours joins them.
std::string unquote_txt(const std::string& line) {
  if (line.empty() || line.front() != '"') return line;
  std::string out;
  bool inside = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') inside = !inside;
    else if (c == '\\' && inside && i + 1 < line.size()) out += line[++i];
    else if (inside) out += c;
  }
  return out;
}

}  // namespace

int main() {
  bench::title("DNS: five lookups (A, AAAA, MX, TXT, reverse) against dnsmasq; ours vs dig +short");
  if (!bench::own_network_namespace()) return 0;
  vl::test::Peer dnsmasq({"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                          "--pid-file=", "--bind-interfaces", "--listen-address=" + kServer, "--port=53",
                          "--local=/test/", "--address=/a.test/192.0.2.10",
                          "--host-record=both.test,192.0.2.11,2001:db8::11", "--mx-host=mx.test,mail.mx.test,10",
                          "--mx-host=mx.test,backup.mx.test,20", "--txt-record=txt.test,hello ,world",
                          "--ptr-record=10.2.0.192.in-addr.arpa,rev.test"});
  if (!vl::test::wait_udp_bound(kServer, 53))
    return bench::not_run("dnsmasq did not start: " + dnsmasq.log());
  bool have_dig = vl::system_program("dig").has_value();
  if (!have_dig) bench::note("peer dig: not run (not installed; scripts/setup installs dnsutils)");

  bench::BenchApp app;
  bench::Pair pair{"vorlinde dns_lookup x5", "dig x5"};
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::set<std::string>> ours, theirs;
    auto start = bench::Clock::now();
    for (const auto& l : kLookups) {
      auto out = app.call("dns_lookup", {{"host", l.host}, {"record", l.record}, {"server", kServer}});
      std::set<std::string> values;
      if (out.ok())
        for (const auto& r : out.json()["records"]) values.insert(r["value"].get<std::string>());
      else
        values.insert("error: " + out.error_text());
      ours.push_back(std::move(values));
    }
    pair.ours.push_back(bench::seconds_since(start));

    if (!have_dig) continue;
    start = bench::Clock::now();
    for (const auto& l : kLookups) {
      std::vector<std::string> argv{"dig", "+short", "@" + kServer};
      argv.insert(argv.end(), l.dig_args.begin(), l.dig_args.end());
      auto peer = bench::run_peer(argv, std::chrono::seconds(10));
      std::set<std::string> values;
      if (peer) {
        std::istringstream in(peer->result.out);
        for (std::string line; std::getline(in, line);)
          if (!line.empty()) values.insert(unquote_txt(line));
      }
      theirs.push_back(std::move(values));
    }
    pair.peer.push_back(bench::seconds_since(start));
    for (std::size_t i = 0; i < kLookups.size(); ++i)
      if (ours[i] != theirs[i] || ours[i].empty())
        pair.differ(kLookups[i].host + " " + kLookups[i].record + ": ours " + std::to_string(ours[i].size()) +
                    " answers, dig " + std::to_string(theirs[i].size()));
  }
  pair.print();
}
