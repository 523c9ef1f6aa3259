#pragma once

#include "stream/stream_slot.hpp"

namespace vl {

// The MTR tool's managed state: its session registry.
struct MtrManager {
  StreamSlot slot;
};

}  // namespace vl
