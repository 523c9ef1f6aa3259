#include "mtr/engine.hpp"

#include "mtr/hop_stats.hpp"

#include <algorithm>
#include <unordered_map>

namespace vl::mtr {

void validate_config(const TracerConfig& cfg) {
  if ((cfg.protocol == Protocol::Udp || cfg.protocol == Protocol::Tcp) && !cfg.dest_port)
    throw EngineError("a fixed destination port is required for UDP and TCP probes");
  if (cfg.max_ttl > kMaxTtlAllowed)
    throw EngineError("max_ttl " + std::to_string(cfg.max_ttl) + " > " + std::to_string(kMaxTtlAllowed));
  if (cfg.first_ttl == 0 || cfg.first_ttl > cfg.max_ttl) throw EngineError("first_ttl must be between 1 and max_ttl");
}

namespace {

// Time since `from`, a clock that went backwards counting as none.
std::chrono::nanoseconds since(WallTime now, WallTime from) {
  return now > from ? now - from : std::chrono::nanoseconds::zero();
}

// The wait once every probe of the round has its answer. No packet can change the round then (the
// window opens only on an answer, and an answer counts only for an awaited probe), so the round's
// end is all that is left: one wait for it, where waits of the read time-out would wake the
// thread some forty times a round for nothing. At least a millisecond, as the rule asks for more
// than each duration; never more than the longest round, whatever the clock does.
std::chrono::milliseconds until_round_end(const TracerConfig& cfg, WallTime start, WallTime now, unsigned target_ttl,
                                          WallTime last_answer) {
  std::chrono::nanoseconds end = cfg.max_round;
  if (target_ttl != 0) end = std::min(end, std::max<std::chrono::nanoseconds>(cfg.min_round, since(last_answer, start) + cfg.grace));
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::min(end, since(now, start)));
  return std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(1),
                                               std::chrono::ceil<std::chrono::milliseconds>(cfg.max_round));
}

}  // namespace

RoundReport run_round(const TracerConfig& cfg, ProbeNetwork& net) {
  RoundReport report;
  std::unordered_map<std::uint16_t, std::size_t> by_sequence;
  const WallTime start = net.now();
  unsigned next_ttl = cfg.first_ttl;
  unsigned highest_answered = 0;   // highest TTL that got any answer
  unsigned highest_probed = 0;
  unsigned target_ttl = 0;  // smallest TTL the target answered at, while it stands; 0: none
  WallTime last_answer = start;
  std::size_t awaited = 0;  // probes sent and still without their answer

  for (;;) {
    // Send every probe the window allows: once the target has answered nothing more is sent.
    while (target_ttl == 0 && next_ttl <= cfg.max_ttl && next_ttl < highest_answered + cfg.max_inflight) {
      Probe p;
      p.ttl = static_cast<std::uint8_t>(next_ttl);
      p.sequence = static_cast<std::uint16_t>(cfg.initial_sequence + (next_ttl - cfg.first_ttl));
      p.sent = net.now();
      p.status = net.send(p) ? ProbeStatus::Awaited : ProbeStatus::Failed;
      if (p.status == ProbeStatus::Awaited) ++awaited;
      by_sequence[p.sequence] = report.probes.size();
      report.probes.push_back(p);
      highest_probed = next_ttl;
      ++next_ttl;
    }

    if (auto reply = net.receive(awaited > 0 ? cfg.read_timeout : until_round_end(cfg, start, net.now(), target_ttl, last_answer))) {
      auto it = by_sequence.find(reply->sequence);
      if (it != by_sequence.end() && report.probes[it->second].status == ProbeStatus::Awaited) {
        Probe& p = report.probes[it->second];
        p.status = ProbeStatus::Complete;
        --awaited;
        p.received = reply->received;
        p.host = reply->host;
        highest_answered = std::max<unsigned>(highest_answered, p.ttl);
        if (same_host(reply->host, cfg.target)) {
          if (target_ttl == 0 || p.ttl < target_ttl) target_ttl = p.ttl;
        } else if (target_ttl != 0 && p.ttl >= target_ttl) {
          // Another host answering at or past the target's TTL: the target was not the end.
          target_ttl = 0;
        }
        last_answer = reply->received;
      }
    }

    WallTime now = net.now();
    auto elapsed = since(now, start);
    if (elapsed > cfg.max_round) break;
    if (elapsed > cfg.min_round && target_ttl != 0 && since(now, last_answer) > cfg.grace) break;
  }

  if (target_ttl != 0) {
    report.largest_ttl = static_cast<std::uint8_t>(target_ttl);
  } else if (highest_answered > 0) {
    report.largest_ttl = static_cast<std::uint8_t>(std::min(highest_answered + 1, highest_probed));
  }
  return report;
}

}  // namespace vl::mtr
