// Per-hop statistics of an MTR session: pure arithmetic over the probes of each round.
//
// After every round the worker folds the round's samples in (`fold_round`) and publishes a
// snapshot (`make_update`). Nothing here touches a socket, a clock or a thread.
#pragma once

#include "lib/json.hpp"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vl::mtr {

// The same host: family and address bytes. An IPv6 scope (the interface a link-local address is
// reached through) is not part of it; the answers read from the network carry none.
inline bool same_host(const asio::ip::address& a, const asio::ip::address& b) {
  if (a.is_v4() != b.is_v4()) return false;
  return a.is_v4() ? a.to_v4() == b.to_v4() : a.to_v6().to_bytes() == b.to_v6().to_bytes();
}

// One probe of one round, in send order.
struct ProbeSample {
  std::optional<double> rtt_ms;           // absent: no answer within the round
  std::uint8_t ttl = 0;
  std::optional<asio::ip::address> host;  // who answered
};

inline constexpr std::size_t kSampleRing = 256;  // newest round-trip times kept per hop
inline constexpr std::size_t kSparkLength = 60;  // of which the spark line shows the newest

// The accumulator of one TTL over the whole session.
struct HopStats {
  std::uint64_t sent = 0;
  std::uint64_t recv = 0;
  std::optional<double> last, best, worst;
  // Welford's running mean and sum of squared deviations over every answered sample.
  std::uint64_t count = 0;
  double mean = 0;
  double m2 = 0;
  std::deque<double> samples;      // oldest first, at most kSampleRing
  std::vector<std::string> hosts;  // distinct responders, first seen first

  void add(const ProbeSample& s);
  double loss_pct() const;
  std::optional<double> stddev() const;
  // Mean absolute difference of consecutive samples over the whole ring.
  std::optional<double> jitter() const;
};

struct MtrStats {
  std::map<std::uint8_t, HopStats> hops;  // ascending TTL
  std::uint64_t round = 0;
  std::optional<std::uint8_t> target_ttl;  // where the target last answered
  // Where the path ends unreachable, as the machine's own stack said, until an answer comes from
  // beyond it.
  std::optional<std::uint8_t> unreachable_ttl;
};

// Folds one round into the statistics. Samples beyond the path (probes past the target, which
// the target itself answers) are dropped; see the hop limit rule inside. `unreachable_at`: the
// TTL at which this round found the path ending unreachable.
void fold_round(MtrStats& stats, const std::vector<ProbeSample>& samples, std::uint8_t round_largest_ttl,
                const asio::ip::address& target, std::optional<std::uint8_t> unreachable_at = std::nullopt);

// The "mtr://update" payload for the current statistics.
Json make_update(const MtrStats& stats, const std::string& target, const std::string& target_ip);

}  // namespace vl::mtr
