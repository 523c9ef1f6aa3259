// Continuous ping: the system's ping program, every output line passed on as an event.
#pragma once

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "stream/stream_slot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl {

// The ping tool's managed state: its session registry and the running program.
struct PingManager : ProgramSessionState {};

struct PingOptions {
  static constexpr const char* kTypeName = "PingOptions";
  std::string host;
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> packet_size;

  static PingOptions from_json(RecordReader& r);
};

// The argv of the system ping for these options (host already trimmed).
std::vector<std::string> ping_argv(const std::string& host, const PingOptions& opts);

// Starts a session; answers null, or an error text. Events: "ping://data" per output line,
// "ping://stopped" when the program ended by itself while the session is current.
Outcome start_ping(App& app, PingManager& manager, const PingOptions& opts);
Outcome stop_ping(PingManager& manager);

// Watches a streaming session's child: every 100 ms it asks, without waiting, whether the child
// has exited. When it has and the session is still current, emits `stopped_event`. When the stop
// flag is set it ends the child and emits nothing. Shared with traceroute.
void run_session_waiter(App& app, ChildSlot& child, SessionToken token, const char* stopped_event);

// Reads one output pipe of a streaming session and emits each valid UTF-8 line as `data_event`
// while the session is current and not stopped. Shared with traceroute.
void run_session_reader(App& app, UniqueFd pipe, SessionToken token, const char* data_event);

}  // namespace vl
