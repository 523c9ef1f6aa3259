// Switch discovery: one capture thread per session that listens on one interface and reports
// every LLDP and CDP announcement it receives.
#pragma once

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "stream/stream_slot.hpp"

#include <optional>
#include <string>

namespace vl {

// {message, needsPrivilege}: the payload of "discovery://error".
Json discovery_error_payload(const std::string& message, bool needs_privilege);

// The body of the capture thread; reports everything through "discovery://..." events.
void discovery_worker(App& app, std::optional<std::string> interface, SessionToken token);

inline constexpr const char* kCaptureMissingDiscovery =
    "Packet capture is not available: this kernel offers no AF_PACKET sockets, which Switch "
    "Discovery needs.";

}  // namespace vl
