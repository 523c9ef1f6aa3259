#pragma once

#include "platform/stop_signal.hpp"

#include <mutex>
#include <optional>

namespace vl {

// Managed state of the syslog listener: the stop sender of the running listener, if any.
struct SyslogState {
  std::mutex mu;
  std::optional<StopSender> stop_tx;
  // At the end of the program: the running server is told to stop.
  void shutdown() { take_and_fire(mu, stop_tx); }
};

}  // namespace vl
