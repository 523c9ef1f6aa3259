// Packet capture on this system: whether it is there, and which interfaces it can open.
#pragma once

#include "lib/json.hpp"
#include "platform/net_interfaces.hpp"
#include "platform/packet_socket.hpp"

#include <string>
#include <vector>

namespace vl {

// The interfaces a capture can open, in the kernel's order. Throws std::system_error when the
// list cannot be read.
std::vector<CaptureInterface> enumerate_capture_interfaces();

// The records of `list_interfaces`: snake_case keys, non-loopback first, then up before down,
// then by name byte for byte; equal keys keep the enumeration order. `is_wireless` is what the
// kernel says under sysfs_root (null when it does not know the interface).
Json interface_list_json(std::vector<CaptureInterface> interfaces, const std::string& sysfs_root = "/sys");

inline constexpr const char* kCaptureMissingInterfaces =
    "Packet capture is not available: this kernel offers no AF_PACKET sockets, which "
    "interface-dependent features need.";

}  // namespace vl
