// MTR per-hop statistics: the cost of folding a round in and of building the update snapshot,
// and whether memory stays bounded over a long session.
//
// Measures: the pure statistics code of the MTR worker (fold_round, make_update) over simulated
// rounds: one probe per TTL, each hop answered by its own router (the last by the target), about
// 5% of probes lost, round-trip times spread around 1..40 ms. For 8 and 30 hops it prints
// samples folded per second, snapshots built (and serialised to JSON text, as the event is sent)
// per second, and the resident set before and after one and two million samples.
//
// How to read it: a live session runs one round every 0.4 to 1 s, so any figure above a few
// thousand rounds/s means the statistics cost nothing next to the network. The resident set
// after 2M samples should equal the one after 1M: each hop keeps at most 256 samples.
#include "bench_util.hpp"
#include "mtr/hop_stats.hpp"

#include <random>

namespace {

using vl::mtr::ProbeSample;

struct Session {
  int hops;
  asio::ip::address target;
  std::mt19937 rng{42};
  std::vector<asio::ip::address> routers;
  vl::mtr::MtrStats stats;

  explicit Session(int n) : hops(n) {
    for (int i = 1; i <= n; ++i)
      routers.push_back(asio::ip::make_address_v4(asio::ip::address_v4::uint_type(0x0A000001u + (i << 8))));
    target = routers.back();
  }

  std::vector<ProbeSample> round() {
    std::uniform_real_distribution<double> jitter(0.0, 3.0);
    std::uniform_int_distribution<int> loss(0, 99);
    std::vector<ProbeSample> out(hops);
    for (int i = 0; i < hops; ++i) {
      out[i].ttl = static_cast<std::uint8_t>(i + 1);
      if (loss(rng) < 5) continue;
      out[i].rtt_ms = 1.0 + i * 1.3 + jitter(rng);
      out[i].host = routers[i];
    }
    return out;
  }

  // Folds rounds until `samples` probes went in; answers the seconds spent folding.
  double fold(std::uint64_t samples) {
    double spent = 0;
    for (std::uint64_t done = 0; done < samples; done += hops) {
      auto r = round();
      auto start = bench::Clock::now();
      vl::mtr::fold_round(stats, r, static_cast<std::uint8_t>(hops), target);
      spent += bench::seconds_since(start);
    }
    return spent;
  }
};

void run(int hops) {
  bench::title(("MTR statistics: " + std::to_string(hops) + " hops, simulated rounds, no network").c_str());
  long rss0 = bench::rss_kib();
  Session s(hops);
  constexpr std::uint64_t kMillion = 1'000'000;
  double t1 = s.fold(kMillion);
  long rss1 = bench::rss_kib();
  double t2 = s.fold(kMillion);
  long rss2 = bench::rss_kib();
  bench::row("fold_round", 2.0 * kMillion / (t1 + t2), "samples/s", 0);
  bench::row("fold_round", 2.0 * kMillion / hops / (t1 + t2), "rounds/s", 0);

  std::size_t bytes = 0, n = 0;
  auto start = bench::Clock::now();
  while (bench::seconds_since(start) < 1.0) {
    std::string text = vl::mtr::make_update(s.stats, "target.example", s.target.to_string()).dump();
    bytes += text.size();
    ++n;
  }
  double t = bench::seconds_since(start);
  bench::row("make_update + JSON text", n / t, "updates/s", 0);
  bench::row("  time per update", t / n * 1e6, "us", 1);
  bench::row("  size of one update", static_cast<double>(bytes) / n / 1024, "KiB", 1);
  bench::row("resident set, start", rss0 / 1024.0, "MiB", 2);
  bench::row("resident set, after 1M samples", rss1 / 1024.0, "MiB", 2);
  bench::row("resident set, after 2M samples", rss2 / 1024.0, "MiB", 2);
  bench::note("rounds folded: " + std::to_string(s.stats.round));
}

}  // namespace

int main() {
  run(8);
  run(30);
}
