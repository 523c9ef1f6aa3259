// The tracer's probe network for an ordinary user: no raw socket, no capability.
//
// ICMP probes go out on an ICMP datagram socket (which the kernel allows to the groups in
// net.ipv4.ping_group_range), UDP probes on one ordinary UDP socket with the destination port
// standing for the probe, TCP probes as non-blocking connects, one socket each. Every socket has
// IP_RECVERR (IPV6_RECVERR) set, so the ICMP errors that routers send back wait in its error
// queue with the router's address; the target answers with an echo reply, a port-unreachable, or
// an accepted or refused connection.
#pragma once

#include "mtr/engine.hpp"
#include "mtr/probe_sockets.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace vl::mtr {

// What an entry of a socket's error queue reports about a probe, from its extended error's origin
// and ICMP type: only errors that an ICMP or ICMPv6 message brought count as answers.
enum class QueuedError { TimeExceeded, Unreachable, Other };
QueuedError classify_queued_error(std::uint8_t origin, std::uint8_t type);

// The sequence number of an ICMP or ICMPv6 echo message (request or reply) of the given type at the
// start of `icmp`; nullopt when the bytes are shorter than its header or of another type.
std::optional<std::uint16_t> echo_sequence(std::span<const std::uint8_t> icmp, std::uint8_t type);

// A UDP probe's destination port: the configured port plus the probe's distance from the first
// sequence; and back. Ports outside the round's range stand for no probe.
std::uint16_t udp_port_of(const TracerConfig& cfg, std::uint16_t sequence);
std::optional<std::uint16_t> sequence_of_udp_port(const TracerConfig& cfg, std::uint16_t port);

class DatagramProbeNetwork : public ProbeNetwork {
 public:
  // Opens the round's socket (bound to the configured interface, if any). Throws EngineError with
  // the failed call's error number (EACCES for an ICMP socket the ping group range does not allow).
  explicit DatagramProbeNetwork(const TracerConfig& cfg);

  bool send(const Probe& probe) override;
  std::optional<ProbeReply> receive(std::chrono::milliseconds timeout) override;
  WallTime now() override { return WallClock::now(); }

 private:
  UniqueFd open_socket(int type, int protocol, const char* what);
  bool send_to(const std::vector<std::uint8_t>& payload, std::uint16_t port);
  bool send_tcp(const Probe& probe);
  // Moves every entry of the socket's error queue that answers a probe to ready_; `tcp_sequence`
  // is the probe of a TCP probe's own socket.
  // Whether an ICMP error was queued, also one that is no answer to match.
  bool drain_error_queue(int fd, std::optional<std::uint16_t> tcp_sequence);
  void drain_replies();

  TracerConfig cfg_;
  bool v6_;
  std::optional<asio::ip::address> own_;  // the probes' source address
  UniqueFd sock_;  // the ICMP or UDP socket; TCP probes have their own
  std::vector<PendingConnect> tcp_;
  std::deque<ProbeReply> ready_;
};

}  // namespace vl::mtr
