// The network measurements of the health check. Each is a blocking routine that never fails: a
// measurement that does not succeed is simply absent from its result.
#pragma once

#include "health/settings.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

namespace vl {

struct AnchorResult {
  std::string anchor;
  AnchorFamily family;
  double latency_ms;
};

struct DnsProbeResult {
  bool ok = false;
  std::optional<double> ms;
};

struct HttpTiming {
  std::optional<double> dns_ms, connect_ms, tls_ms, ttfb_ms;
};

// Milliseconds between two points of the monotonic clock, with fractions.
double elapsed_ms(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to = std::chrono::steady_clock::now());

// Resolves host (an IP literal resolves to itself) and connects over TCP to the first address
// only; answers the connect time, resolution excluded.
std::optional<double> tcp_connect_latency(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds limit);

// Probes every anchor at once, chooses the first in table order that answered, probes it twice
// more keeping the smallest time, and hands its text (or nothing) to `handoff`.
std::optional<AnchorResult> probe_public_anchors(const HealthSettings& settings,
                                                 std::promise<std::optional<std::string>> handoff,
                                                 std::chrono::milliseconds limit);

// Resolves the web host on a thread of its own and waits at most 3 s for it.
DnsProbeResult probe_dns(const HealthSettings& settings);

// The phases of one HTTPS request to the web host: resolution, connect, TLS handshake (with
// certificate and host-name verification), time to the first response byte.
HttpTiming probe_https_timing(const HealthSettings& settings);

// TCP connect time to the gateway on 443, else 80, 800 ms each; nothing for an IPv6 link-local
// gateway (no attempt is made).
std::optional<double> probe_gateway_latency(const std::string& gateway);

}  // namespace vl
