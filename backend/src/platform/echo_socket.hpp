// ICMP echo to many IPv4 hosts from one socket, for telling which hosts are up. An ICMP datagram
// socket where net.ipv4.ping_group_range allows it, else a raw ICMP socket (as root). Where neither can be had there is no echo socket, and the caller does
// without pings.
#pragma once

#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vl {

class EchoSocket {
 public:
  // Nullopt when no ICMP socket can be opened.
  static std::optional<EchoSocket> open();

  // Sends one echo request to `address` (host order). False when the kernel refused it.
  bool send(std::uint32_t address, std::uint16_t sequence);
  // Waits up to `timeout` for an echo reply of ours; answers its source address (host order), or
  // nullopt on time-out. Other ICMP traffic that a raw socket also sees is skipped.
  std::optional<std::uint32_t> receive(std::chrono::milliseconds timeout);
  // The socket, to wait on it elsewhere (non-blocking; still owned here).
  int native_handle() const { return fd_.get(); }

 private:
  EchoSocket(UniqueFd fd, bool raw, std::uint16_t ident) : fd_(std::move(fd)), raw_(raw), ident_(ident) {}
  UniqueFd fd_;
  bool raw_ = false;
  std::uint16_t ident_ = 0;  // raw sockets only: datagram sockets get the kernel's identifier
};

}  // namespace vl
