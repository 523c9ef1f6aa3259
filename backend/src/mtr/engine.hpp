// The tracer's round logic over an abstract probe network.
//
// One round sends one probe per TTL, from the first TTL upwards, inside a window that follows the
// highest TTL that has answered, and ends on the round-end rule below. The sockets live behind
// `ProbeNetwork`, so the rule can be driven by a scripted network as well as by the real one.
#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vl::mtr {

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

enum class Protocol { Icmp, Udp, Tcp };

// A failure that ends the session (its text is shown to the user as it stands), with the error
// number of the system call that failed (0 when no call failed).
class EngineError : public std::runtime_error {
 public:
  explicit EngineError(const std::string& text, int error_number = 0)
      : std::runtime_error(text), error_number_(error_number) {}
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

struct TracerConfig {
  asio::ip::address target;
  Protocol protocol = Protocol::Icmp;
  std::optional<std::string> interface_name;
  std::size_t packet_size = 84;                    // bytes on the wire, IP header included
  std::uint16_t initial_sequence = 33434;
  std::optional<std::uint16_t> dest_port;          // fixed destination port of UDP and TCP probes
  std::uint8_t first_ttl = 1;
  std::uint8_t max_ttl = 30;
  std::uint8_t max_inflight = 24;                  // TTL window above the highest answering TTL
  std::chrono::milliseconds read_timeout{10};
  std::chrono::milliseconds tcp_connect_timeout{1000};
  std::chrono::milliseconds grace{100};
  std::chrono::milliseconds min_round{400};
  std::chrono::milliseconds max_round{1000};
};

inline constexpr std::uint8_t kMaxTtlAllowed = 254;
inline constexpr std::uint16_t kUdpDestPort = 33434;
inline constexpr std::uint16_t kTcpDestPort = 80;

// Refuses settings the tracer cannot run with (throws EngineError with the reason).
void validate_config(const TracerConfig& cfg);

enum class ProbeStatus { NotSent, Awaited, Complete, Failed };

struct Probe {
  std::uint16_t sequence = 0;
  std::uint8_t ttl = 0;
  ProbeStatus status = ProbeStatus::NotSent;
  WallTime sent{};
  WallTime received{};
  std::optional<asio::ip::address> host;
};

// An answer that the network matched to one of the round's probes.
struct ProbeReply {
  std::uint16_t sequence = 0;
  asio::ip::address host;
  WallTime received{};
};

class ProbeNetwork {
 public:
  virtual ~ProbeNetwork() = default;
  // Sends the probe with its TTL and sequence; false when the system refused this one probe
  // (an unreachable network, say). Throws EngineError on a failure that ends the session.
  virtual bool send(const Probe& probe) = 0;
  // The next answer, waiting at most `timeout`; nullopt when none came.
  virtual std::optional<ProbeReply> receive(std::chrono::milliseconds timeout) = 0;
  virtual WallTime now() = 0;
};

struct RoundReport {
  std::uint8_t largest_ttl = 0;
  std::vector<Probe> probes;  // send order
};

// Runs exactly one round with settings that validate_config accepted.
RoundReport run_round(const TracerConfig& cfg, ProbeNetwork& net);

}  // namespace vl::mtr
