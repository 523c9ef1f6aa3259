#pragma once

#include <mutex>

namespace vl {

// Managed state of the beam server: the stop sender of its running task, if any.
struct BeamState {
  std::mutex mu;
};

}  // namespace vl
