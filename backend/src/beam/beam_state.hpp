#pragma once

#include "platform/stop_signal.hpp"

#include <mutex>
#include <optional>

namespace vl {

// Managed state of nearby sharing: the stop senders of the running share and of the running
// announcement listener, each under its own lock.
struct BeamState {
  std::mutex share_mu;
  std::optional<StopSender> share_stop_tx;
  std::mutex listen_mu;
  std::optional<StopSender> listen_stop_tx;
};

}  // namespace vl
