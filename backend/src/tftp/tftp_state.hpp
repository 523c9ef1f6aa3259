#pragma once

#include "platform/udp_bind.hpp"
#include "tftp/transfer.hpp"

namespace vl {

// Managed state of the TFTP server: the stop of its running task, if any, and the transfers that
// any server started, which outlive it.
struct TftpState : UdpServerSlot {
  tftp::Transfers transfers;
  // At the end of the program: the server stops and every transfer ends.
  void shutdown() {
    UdpServerSlot::shutdown();
    transfers.shutdown();
  }
};

}  // namespace vl
