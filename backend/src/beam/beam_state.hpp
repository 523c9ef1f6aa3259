#pragma once

#include "beam/beam.hpp"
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
  // How long a share is served at most (tests shorten it).
  std::chrono::milliseconds share_lifetime = beam::kShareLifetime;
  // At the end of the program: the running share and listener are told to stop.
  void shutdown() {
    take_and_fire(share_mu, share_stop_tx);
    take_and_fire(listen_mu, listen_stop_tx);
  }
};

}  // namespace vl
