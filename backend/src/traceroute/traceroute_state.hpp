#pragma once

#include "stream/stream_slot.hpp"

namespace vl {

// The traceroute tool's managed state: its session registry and the running program.
struct TracerouteManager : ProgramSessionState {};

}  // namespace vl
