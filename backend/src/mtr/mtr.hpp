// MTR: a traceroute repeated round after round, with per-hop loss, latency and jitter.
//
// `start_mtr` resolves the target, begins a session of MtrManager and leaves one worker thread
// running; the worker reports every round as "mtr://update", a failure as "mtr://error" and
// its end as "mtr://stopped", each only while its session is current.
#pragma once

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "mtr/engine.hpp"
#include "mtr/mtr_state.hpp"

#include <optional>
#include <string>
#include <variant>

namespace vl {

struct MtrOptions {
  static constexpr const char* kTypeName = "MtrOptions";
  std::optional<std::string> protocol;
  std::optional<std::uint8_t> max_ttl;
  std::optional<bool> unprivileged;
  std::optional<bool> prefer_ipv6;
  std::optional<std::string> interface_name;

  static MtrOptions from_json(RecordReader& r);
};

namespace mtr {

// "udp" and "tcp" exactly; everything else is ICMP.
Protocol protocol_from_option(const std::optional<std::string>& text);

// The tracer's settings from the session's options, checked once before any socket opens: the
// settings without a target, or why they cannot run.
std::variant<TracerConfig, std::string> tracer_config(const MtrOptions& opts);

// An IP literal as it stands, else the system's lookup (first address of the preferred family,
// or of the other one). Answers the address or the error text.
std::variant<asio::ip::address, std::string> resolve_target(const std::string& target, bool prefer_ipv6);

// {message, needsPrivilege}: the payload of "mtr://error".
Json error_payload(const std::string& message, bool needs_privilege);
// The payload for a failure of the tracer: it needs privilege when its system call was refused
// for lack of rights.
Json error_payload(const EngineError& e);

}  // namespace mtr

Outcome start_mtr(App& app, MtrManager& manager, const std::string& target, const MtrOptions& opts);

}  // namespace vl
