#pragma once

#include "platform/udp_bind.hpp"

namespace vl {

// Managed state of the TFTP server: the stop of its running task, if any.
struct TftpState : UdpServerSlot {};

}  // namespace vl
