#pragma once

#include <mutex>

namespace vl {

// Managed state of the syslog server: the stop sender of its running task, if any.
struct SyslogState {
  std::mutex mu;
};

}  // namespace vl
