#pragma once

#include <mutex>

namespace vl {

// The credential vault's managed state: locked until unlocked with the master password.
struct VaultState {
  std::mutex mu;
};

}  // namespace vl
