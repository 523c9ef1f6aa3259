#include "mtr/hop_stats.hpp"

#include <algorithm>
#include <cmath>

namespace vl::mtr {

void HopStats::add(const ProbeSample& s) {
  sent += 1;
  if (s.rtt_ms) {
    double x = *s.rtt_ms;
    recv += 1;
    last = x;
    if (!best || *best > x) best = x;
    if (!worst || *worst < x) worst = x;
    count += 1;
    double d = x - mean;
    mean += d / static_cast<double>(count);
    m2 += d * (x - mean);
    samples.push_back(x);
    if (samples.size() > kSampleRing) samples.pop_front();
  }
  if (s.host) {
    auto text = s.host->to_string();
    if (std::find(hosts.begin(), hosts.end(), text) == hosts.end()) hosts.push_back(std::move(text));
  }
}

double HopStats::loss_pct() const {
  if (sent == 0) return 0;
  return static_cast<double>(sent - recv) / static_cast<double>(sent) * 100.0;
}

std::optional<double> HopStats::stddev() const {
  if (count == 0) return std::nullopt;
  return std::sqrt(m2 / static_cast<double>(count));
}

std::optional<double> HopStats::jitter() const {
  if (samples.size() < 2) return std::nullopt;
  double sum = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) sum += std::abs(samples[i] - samples[i - 1]);
  return sum / static_cast<double>(samples.size() - 1);
}

void fold_round(MtrStats& stats, const std::vector<ProbeSample>& samples, std::uint8_t round_largest_ttl,
                const asio::ip::address& target, std::optional<std::uint8_t> unreachable_at) {
  // 1. The hop limit: where the target answered in this round, else the engine's largest TTL,
  //    never below where the target answered before.
  std::optional<std::uint8_t> target_here;
  for (const auto& s : samples)
    if (s.rtt_ms && s.host && same_host(*s.host, target) && (!target_here || s.ttl < *target_here)) target_here = s.ttl;
  std::uint8_t limit;
  if (target_here) {
    stats.target_ttl = *target_here;
    limit = std::max(*target_here, round_largest_ttl);
  } else {
    limit = round_largest_ttl;
    if (stats.target_ttl && *stats.target_ttl > limit) limit = *stats.target_ttl;
  }
  if (limit == 0)
    for (const auto& s : samples) limit = std::max(limit, s.ttl);

  // An unreachable end holds until the target or a host beyond it answers.
  if (unreachable_at) {
    stats.unreachable_ttl = unreachable_at;
  } else if (stats.unreachable_ttl) {
    for (const auto& s : samples)
      if (s.rtt_ms && s.host && (s.ttl > *stats.unreachable_ttl || same_host(*s.host, target)))
        stats.unreachable_ttl.reset();
  }
  if (stats.unreachable_ttl) limit = *stats.unreachable_ttl;

  // 2./3. Samples past the limit count nowhere; the rest go to their TTL's accumulator.
  for (const auto& s : samples) {
    if (s.ttl > limit) continue;
    stats.hops[s.ttl].add(s);
  }
  stats.round += 1;
}

namespace {
Json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}
}  // namespace

Json make_update(const MtrStats& stats, const std::string& target, const std::string& target_ip) {
  Json hops = Json::array();
  for (const auto& [ttl, h] : stats.hops) {
    if (stats.unreachable_ttl && ttl > *stats.unreachable_ttl) break;  // probed before the end was known
    Json spark = Json::array();
    std::size_t skip = h.samples.size() > kSparkLength ? h.samples.size() - kSparkLength : 0;
    for (std::size_t i = skip; i < h.samples.size(); ++i) spark.push_back(number_or_null(h.samples[i]));
    Json hop = Json::object();
    hop["ttl"] = ttl;
    hop["hosts"] = h.hosts;
    hop["sent"] = h.sent;
    hop["recv"] = h.recv;
    hop["lossPct"] = number_or_null(h.loss_pct());
    hop["lastMs"] = number_or_null(h.last);
    hop["avgMs"] = h.count == 0 ? Json(nullptr) : number_or_null(h.mean);
    hop["bestMs"] = number_or_null(h.best);
    hop["worstMs"] = number_or_null(h.worst);
    hop["stddevMs"] = number_or_null(h.stddev());
    hop["jitterMs"] = number_or_null(h.jitter());
    hop["spark"] = std::move(spark);
    hop["unreachable"] = stats.unreachable_ttl == ttl;
    hops.push_back(std::move(hop));
  }
  Json out = Json::object();
  out["target"] = target;
  out["targetIp"] = target_ip;
  out["round"] = stats.round;
  out["hops"] = std::move(hops);
  return out;
}

}  // namespace vl::mtr
