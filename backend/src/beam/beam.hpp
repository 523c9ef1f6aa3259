// Nearby sharing: one copy serves a text payload over TCP and announces it by UDP broadcast;
// another hears the announcements and pulls the payload.
#pragma once

#include "lib/json.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vl::beam {

inline constexpr std::uint16_t kPort = 8282;
inline constexpr std::size_t kMaxPayload = 4194304;

// A share is served to every receiver that connects (a stranger who connects first cannot take it
// from the real one) until it is stopped or this long has passed since it started.
inline constexpr std::chrono::minutes kShareLifetime{10};
// Connections served at once, in all and from one address; more are closed at once. Each has
// this long to take the payload.
inline constexpr std::size_t kMaxServing = 32;
inline constexpr std::size_t kMaxServingPerAddress = 4;
inline constexpr std::chrono::seconds kServeTimeout{30};

// Which announcements the nearby listener passes on, so forged datagrams cannot grow the list of
// senders without bound or flood the interface: per source address a rate (a burst, then a steady
// rate; a real sender announces every 2 s) and a number of ports, and a number of senders in all.
class NearbyFilter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxSenders = 64;
  static constexpr std::size_t kMaxPortsPerAddress = 4;
  static constexpr double kBurst = 8;
  static constexpr double kPerSecond = 2;
  // Addresses whose rate is kept; an address quiet for kForget makes room for a new one.
  static constexpr std::size_t kMaxAddresses = 1024;
  static constexpr std::chrono::seconds kForget{30};

  // Whether an announcement of (ip, port) arriving at `now` is passed on.
  bool admit(const std::string& ip, std::uint16_t port, Clock::time_point now);
  std::size_t senders() const { return senders_.size(); }
  std::size_t addresses() const { return addresses_.size(); }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
    std::size_t ports = 0;
  };
  std::map<std::string, Bucket> addresses_;
  std::set<std::pair<std::string, std::uint16_t>> senders_;
};

// The compact announcement {"name":...,"port":...}.
std::string announcement(const std::string& name, std::uint16_t port);
// The "beam://discovered" payload for a usable announcement datagram, or nothing.
std::optional<Json> read_announcement(std::string_view datagram, const std::string& sender_ip);
// The byte index of the first invalid UTF-8 sequence, or nothing when the bytes are valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace vl::beam
