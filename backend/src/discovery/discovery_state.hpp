#pragma once

#include "stream/stream_slot.hpp"

namespace vl {

// The switch-discovery tool's managed state: its session registry.
struct DiscoveryManager {
  StreamSlot slot;
};

}  // namespace vl
