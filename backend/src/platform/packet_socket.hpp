// Switch discovery frames of one interface on Linux: the LLDP and CDP frames (no other frame
// passes its filter), whole as they were on the wire, from the destination MAC address on. As
// root an AF_PACKET socket of this process captures them; an ordinary user gets them relayed by
// the capability helper, which keeps the packet socket. Nothing is ever sent.
#pragma once

#include "platform/privileged_socket.hpp"
#include "platform/unique_fd.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vl {

// True when the kernel offers AF_PACKET sockets. A socket refused for lack of rights still
// counts: the facility is there, the missing right shows when a capture opens.
bool packet_capture_available();

struct PacketSocketSettings {
  std::size_t buffer_bytes = 4096;  // largest frame handed out; longer ones are cut to this
  std::chrono::milliseconds read_timeout{500};
  // Link-layer multicast groups to receive (the LLDP and CDP destinations). The capability
  // helper joins those four groups itself.
  std::vector<std::array<std::uint8_t, 6>> multicast_groups;
};

class PacketSocket {
 public:
  // Opens and binds the socket, or starts the helper's relay; throws std::system_error with the
  // system's error on failure (a PrivilegedSocketError, whose text also says what the capability
  // helper did, when it was opening).
  PacketSocket(const std::string& interface, const PacketSocketSettings& settings);

  // The next frame. Linux takes 802.1Q tags out of the frame before a socket sees them and hands
  // them over beside it; they are put back in place here, so the bytes are those of the wire.
  // Fails with the receive's error code (EAGAIN or EWOULDBLOCK after the read time-out).
  std::span<const std::uint8_t> next(std::error_code& ec);

 private:
  std::span<const std::uint8_t> next_relayed(std::error_code& ec);

  UniqueFd fd_;                         // our own packet socket, or
  std::optional<DiscoveryRelay> relay_;  // the helper's relay
  std::chrono::milliseconds read_timeout_;
  std::vector<std::uint8_t> buf_;
};

}  // namespace vl
