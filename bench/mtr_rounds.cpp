// MTR: ten rounds over a routed path of three hops, ours beside `mtr -r -c 10 -n`.
//
// Measures: the wall time from `start_mtr` to the update of round 10 (ICMP, through the real
// command path) and the wall time of `mtr -r -c 10 -n TARGET` (mtr-tiny's report mode), run
// alternately, three times each, from the client namespace of a chain of four namespaces
// (client, two routers, target; the tests' topology). Printed: both medians, the ratio
// ours / mtr, and per hop, side by side, the address, loss and mean round-trip time that each
// side found in its last run. "Same result" means the same hops, in order, with the same loss.
//
// Needs root (namespaces, raw sockets) and mtr-tiny; without mtr only our side runs.
#include "bench_pair.hpp"
#include "support/mtr_netns.hpp"

#include <cstdio>
#include <map>
#include <sstream>

namespace {

constexpr int kRuns = 3;
constexpr int kRounds = 10;
const std::string kTarget = "10.201.3.2";

struct Hop {
  std::string host;
  double loss = 0, avg = 0;
};

// The last update of a session that reached `kRounds` rounds, or null on an error or time-out.
struct OurSide {
  std::mutex mu;
  std::condition_variable cv;
  vl::Json last;
  std::string error;
  bool done = false;

  void reset() {
    std::lock_guard lock(mu);
    last = nullptr, error.clear(), done = false;
  }
  void on_event(std::string_view name, const vl::Json& payload) {
    std::lock_guard lock(mu);
    if (done) return;
    if (name == "mtr://error") error = payload.dump(), done = true;
    if (name == "mtr://update" && payload["round"] == kRounds) last = payload, done = true;
    cv.notify_all();
  }
};

std::vector<Hop> our_hops(const vl::Json& update) {
  std::vector<Hop> out;
  for (const auto& h : update["hops"])
    out.push_back({h["hosts"].empty() ? "???" : h["hosts"][0].get<std::string>(),
                   h["lossPct"].is_number() ? h["lossPct"].get<double>() : 100.0,
                   h["avgMs"].is_number() ? h["avgMs"].get<double>() : 0.0});
  return out;
}

// "  1.|-- 10.201.1.1   0.0%    10    0.1   0.1   0.1   0.2   0.0" lines of the report.
std::vector<Hop> mtr_hops(const std::string& report) {
  std::vector<Hop> out;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    auto bar = line.find(".|-- ");
    if (bar == std::string::npos) bar = line.find(".|`| ");
    if (bar == std::string::npos) continue;
    std::istringstream fields(line.substr(bar + 5));
    Hop h;
    std::string loss;
    int sent = 0;
    double last = 0;
    if (!(fields >> h.host >> loss >> sent >> last >> h.avg)) continue;
    h.loss = std::atof(loss.c_str());
    out.push_back(h);
  }
  return out;
}

}  // namespace

int main() {
  bench::title("MTR: 10 rounds over three routed hops; ours vs mtr -r -c 10 -n");
  std::unique_ptr<vl::test::NetnsTopology> topo;
  try {
    topo = std::make_unique<vl::test::NetnsTopology>();
  } catch (const std::exception& e) {
    bench::note(std::string("not run: ") + e.what() + " (needs root)");
    return 0;
  }
  bool have_mtr = vl::system_program("mtr").has_value();
  if (!have_mtr) bench::note("peer mtr: not run (not installed; scripts/setup installs mtr-tiny)");

  OurSide side;
  std::unique_ptr<bench::BenchApp> app;
  {
    vl::test::EnterNetns in(topo->client);
    app = std::make_unique<bench::BenchApp>([&](std::string_view n, const vl::Json& p) { side.on_event(n, p); });
  }

  bench::Pair pair{"vorlinde MTR", "mtr"};
  std::vector<Hop> ours_last, theirs_last;
  for (int run = 0; run < kRuns; ++run) {
    side.reset();
    auto start = bench::Clock::now();
    auto out = app->call("start_mtr", {{"target", kTarget}, {"options", vl::Json::object()}});
    if (!out.ok()) {
      bench::note("start_mtr failed: " + out.error_text());
      break;
    }
    std::unique_lock lock(side.mu);
    bool done = side.cv.wait_for(lock, std::chrono::seconds(60), [&] { return side.done; });
    double seconds = bench::seconds_since(start);
    lock.unlock();
    app->call("stop_mtr");
    if (!done || !side.error.empty()) {
      bench::note("our MTR did not reach round 10: " + (done ? side.error : std::string("time limit")));
      break;
    }
    pair.ours.push_back(seconds);
    ours_last = our_hops(side.last);

    if (have_mtr) {
      auto peer = bench::run_peer({"ip", "netns", "exec", topo->client, "mtr", "-r", "-c", std::to_string(kRounds),
                                   "-n", kTarget},
                                  std::chrono::seconds(120));
      if (peer && peer->result.exit_code == 0) {
        pair.peer.push_back(peer->seconds);
        theirs_last = mtr_hops(peer->result.out);
      } else if (peer) {
        bench::note("mtr failed: " + peer->result.err);
      }
    }
    if (!theirs_last.empty()) {
      if (ours_last.size() != theirs_last.size()) pair.differ("a different number of hops");
      for (std::size_t i = 0; i < std::min(ours_last.size(), theirs_last.size()); ++i) {
        if (ours_last[i].host != theirs_last[i].host) pair.differ("hop " + std::to_string(i + 1) + " differs");
        if (ours_last[i].loss != theirs_last[i].loss) pair.differ("loss of hop " + std::to_string(i + 1) + " differs");
      }
    }
  }
  pair.print();

  std::printf("  %-4s %-14s %7s %9s   %-14s %7s %9s\n", "hop", "ours", "loss %", "avg ms", "mtr", "loss %", "avg ms");
  for (std::size_t i = 0; i < std::max(ours_last.size(), theirs_last.size()); ++i) {
    Hop o = i < ours_last.size() ? ours_last[i] : Hop{"-"};
    Hop t = i < theirs_last.size() ? theirs_last[i] : Hop{"-"};
    std::printf("  %-4zu %-14s %7.1f %9.3f   %-14s %7.1f %9.3f\n", i + 1, o.host.c_str(), o.loss, o.avg, t.host.c_str(),
                t.loss, t.avg);
  }
  app.reset();
}
