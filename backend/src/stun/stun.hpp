// STUN Binding probes of a list of servers and the NAT verdict drawn from them.
#pragma once

#include "lib/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace vl::stun {

using TransactionId = std::array<std::uint8_t, 12>;

// The most servers one probe takes; the page asks a handful.
inline constexpr std::size_t kMaxServers = 16;

std::array<std::uint8_t, 20> binding_request(const TransactionId& id);

// The mapped address of a Binding Success Response to `id`, or nullopt when the datagram is not
// a usable answer to it.
std::optional<sockaddr_storage> parse_binding_response(std::span<const std::uint8_t> datagram,
                                                       const TransactionId& id);

// "a.b.c.d:port" or "[v6]:port".
std::string address_text(const sockaddr_storage& addr);

// The sum of absolute differences between consecutive samples.
double stun_jitter(const std::vector<double>& samples);

// "blocked", "unknown", "cone" or "symmetric" from the server rows; mappings are compared only
// with those of the same address family.
std::string nat_verdict(const std::vector<Json>& rows);

// One row per server (probed in parallel, all servers of one address family from one socket) and
// the verdict; count already clamped.
Json stun_probe_all(const std::vector<std::string>& servers, std::uint32_t count, std::string* error);

}  // namespace vl::stun
