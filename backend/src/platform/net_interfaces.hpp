// The system's network interfaces as the capture tools see them: one record per interface that
// the kernel can capture on (every interface has an AF_PACKET link address), in the kernel's
// interface-index order, with its addresses, flags and hardware address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/netinfo.hpp"  // MacAddress, format_mac

#include <asio/ip/address.hpp>

namespace vl {

struct InterfaceAddress {
  asio::ip::address address;
  unsigned prefix = 0;
};

struct CaptureInterface {
  std::string name;         // the device name (eth0, wlp2s0, veth...), what a capture opens
  std::string description;  // the interface's alias as the administrator set it; often empty
  std::vector<InterfaceAddress> addresses;
  unsigned index = 0;
  bool is_up = false;
  bool is_loopback = false;
  std::optional<MacAddress> mac;  // absent for interfaces without a six-byte link address
};

// Every interface, in interface-index order. Throws std::system_error when the kernel's list
// cannot be read.
std::vector<CaptureInterface> enumerate_interfaces();

}  // namespace vl
