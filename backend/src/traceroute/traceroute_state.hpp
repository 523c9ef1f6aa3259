#pragma once

#include "lib/session_threads.hpp"
#include "stream/stream_slot.hpp"

namespace vl {

// The traceroute tool's managed state: its session registry and the running program.
struct TracerouteManager {
  StreamSlot slot;
  ChildSlot child;
  SessionThreads threads;
  // At the end of the program: ends the running session and waits for its threads.
  void shutdown() {
    threads.close([this] {
      slot.stop_stream_session();
      child.end_child();
    });
  }
};

}  // namespace vl
