#pragma once

#include "platform/udp_bind.hpp"

namespace vl {

// Managed state of the syslog listener: the stop of its running task, if any.
struct SyslogState : UdpServerSlot {};

}  // namespace vl
