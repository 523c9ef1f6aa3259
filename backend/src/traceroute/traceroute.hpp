// Streaming traceroute: the system's traceroute program, each hop line turned into a hop record.
#pragma once

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "traceroute/traceroute_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl {

struct TracerouteOptions {
  static constexpr const char* kTypeName = "TracerouteOptions";
  std::string host;
  static TracerouteOptions from_json(RecordReader& r);
};

struct TracerouteHop {
  std::uint32_t hop = 0;
  std::string hostname;
  std::string ip;
  std::vector<std::string> latencies;  // "*" or the time followed by " ms"

  Json to_json() const;
};

// One line of traceroute output: a hop record, or nothing for headings and other lines.
std::optional<TracerouteHop> parse_tracert_line(std::string_view line);

std::vector<std::string> traceroute_argv(const std::string& host);

Outcome start_traceroute(App& app, TracerouteManager& manager, const TracerouteOptions& opts);

}  // namespace vl
