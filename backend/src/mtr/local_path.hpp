// What the machine itself knows of the first step toward a trace's target: the address its
// probes leave from, and whether the next hop (the target itself on a directly attached link, or
// the gateway) failed to answer address resolution. When it failed the probes never leave the
// machine: the local stack answers them with a host-unreachable of its own.
#pragma once

#include "mtr/engine.hpp"
#include "mtr/hop_stats.hpp"
#include "mtr/icmp_answer.hpp"

#include <optional>

namespace vl::mtr {

// The source address the system picks for packets to the target (through the configured
// interface); nullopt when it has no route.
std::optional<asio::ip::address> own_source(const TracerConfig& cfg);

// The own source address when the kernel's neighbour entry for the next hop toward the target
// has failed; nullopt when it resolved, is still being resolved, or cannot be read.
std::optional<asio::ip::address> unresolved_first_hop(const TracerConfig& cfg);

// An unreachable that the machine's own stack sent about one of its probes (the sender is the
// probes' own source and not the target): it says the next hop did not resolve, maybe for a probe
// of a round long over, so it is no answer to match.
inline bool local_error(const IcmpAnswer& answer, const asio::ip::address& sender,
                        const std::optional<asio::ip::address>& own, const TracerConfig& cfg) {
  return answer.kind == AnswerKind::Unreachable && own && same_host(sender, *own) && !same_host(sender, cfg.target);
}

}  // namespace vl::mtr
