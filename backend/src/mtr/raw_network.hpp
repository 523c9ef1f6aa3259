// The tracer's probe network over raw sockets: ICMP, UDP and TCP probes with the TTL set, answers
// read from a raw ICMP (or ICMPv6) socket and matched through the header that the ICMP error
// quotes. The raw sockets come from the kernel alone (root, or a process granted cap_net_raw);
// for anyone else the constructor throws with the system's "Operation not permitted", and the
// trace goes through the datagram engine.
#pragma once

#include "mtr/engine.hpp"
#include "mtr/icmp_answer.hpp"
#include "mtr/probe_sockets.hpp"
#include "platform/unique_fd.hpp"

#include <deque>
#include <unordered_map>
#include <vector>

namespace vl::mtr {

class RawSocketNetwork : public ProbeNetwork {
 public:
  // Opens the round's sockets (bound to the configured interface, if any). Throws EngineError.
  explicit RawSocketNetwork(const TracerConfig& cfg);

  bool send(const Probe& probe) override;
  std::optional<ProbeReply> receive(std::chrono::milliseconds timeout) override;
  WallTime now() override { return WallClock::now(); }

 private:
  UniqueFd open_socket(int type, int protocol, const char* what);
  bool send_datagram(int fd, const std::vector<std::uint8_t>& packet, std::uint8_t ttl);
  bool send_tcp(const Probe& probe);
  std::optional<ProbeReply> read_icmp();
  // The sequence of the probe that a decoded answer belongs to, if it is one of this round's.
  std::optional<std::uint16_t> match(const IcmpAnswer& answer) const;
  std::optional<std::uint16_t> match_quoted(const QuotedProbe& quoted) const;

  TracerConfig cfg_;
  bool v6_;
  std::uint16_t ident_;
  std::optional<asio::ip::address> own_;  // the probes' source address
  UniqueFd icmp_;
  UniqueFd udp_;
  std::vector<PendingConnect> tcp_;
  std::unordered_map<std::uint16_t, std::uint16_t> tcp_ports_;  // local port -> sequence
  std::deque<ProbeReply> ready_;
};

}  // namespace vl::mtr
