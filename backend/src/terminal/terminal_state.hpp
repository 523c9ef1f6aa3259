#pragma once

#include <mutex>

namespace vl {

// The terminal panes' managed state, keyed by pane id.
struct TerminalState {
  std::mutex mu;
};

}  // namespace vl
