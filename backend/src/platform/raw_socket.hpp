// The probe network of the tracer on Linux: ICMP, UDP and TCP probes with the TTL set, answers
// read from a raw ICMP (or ICMPv6) socket and matched through the header that the ICMP error
// quotes. The raw sockets come from the kernel, or for an ordinary user from the capability
// helper; where neither gives them the constructor throws with the system's "Operation not
// permitted" and what the helper did.
#pragma once

#include "mtr/engine.hpp"
#include "platform/unique_fd.hpp"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace vl {

// The system's description of an error number followed by the number, e.g.
// "Operation not permitted (os error 1)".
std::string os_error_text(int err);

namespace mtr {

class RawSocketNetwork : public ProbeNetwork {
 public:
  // Opens the round's sockets (bound to the configured interface, if any). Throws EngineError.
  explicit RawSocketNetwork(const TracerConfig& cfg);

  bool send(const Probe& probe) override;
  std::optional<ProbeReply> receive(std::chrono::milliseconds timeout) override;
  WallTime now() override { return WallClock::now(); }

 private:
  struct TcpProbe {
    UniqueFd fd;
    std::uint16_t sequence;
    std::chrono::steady_clock::time_point started;
  };

  UniqueFd open_socket(int type, int protocol, const char* what);
  bool send_datagram(int fd, const std::vector<std::uint8_t>& packet, std::uint8_t ttl);
  bool send_tcp(const Probe& probe);
  std::optional<ProbeReply> read_icmp();
  std::optional<std::uint16_t> match(const std::uint8_t* icmp, std::size_t len) const;
  std::optional<std::uint16_t> match_quoted(int inner_protocol, const std::uint8_t* l4, std::size_t len) const;

  TracerConfig cfg_;
  bool v6_;
  std::uint16_t ident_;
  UniqueFd icmp_;
  UniqueFd udp_;
  std::vector<TcpProbe> tcp_;
  std::unordered_map<std::uint16_t, std::uint16_t> tcp_ports_;  // local port -> sequence
  std::deque<ProbeReply> ready_;
};

}  // namespace mtr
}  // namespace vl
