#pragma once

#include "lib/session_threads.hpp"
#include "stream/stream_slot.hpp"

namespace vl {

// The switch-discovery tool's managed state: its session registry.
struct DiscoveryManager {
  StreamSlot slot;
  SessionThreads threads;
  // At the end of the program: ends the running session and waits for its thread.
  void shutdown() {
    threads.close([this] { slot.stop_stream_session(); });
  }
};

}  // namespace vl
