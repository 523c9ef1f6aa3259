#pragma once

#include <mutex>

namespace vl {

// Managed state of the tftp server: the stop sender of its running task, if any.
struct TftpState {
  std::mutex mu;
};

}  // namespace vl
