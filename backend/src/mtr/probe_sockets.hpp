// What the tracer's two probe networks (raw sockets, datagram sockets) do alike: the TTL and the
// interface of a socket, the payload size of a probe, and TCP probes as non-blocking connects.
#pragma once

#include "mtr/engine.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

namespace vl::mtr {

inline constexpr std::size_t kIpv4Header = 20;
inline constexpr std::size_t kIpv6Header = 40;
inline constexpr std::size_t kL4Header = 8;

// Ends the session with a failed call's error, its number kept beside the text.
[[noreturn]] void throw_os_error(const std::string& what, int err);

// Binds the socket to the configured interface, if any. Throws EngineError.
void bind_to_interface(int fd, const TracerConfig& cfg);

// Sets the TTL (IPv6: the hop limit) of the probes the socket sends. Throws EngineError.
void set_ttl(int fd, bool v6, std::uint8_t ttl);

// The bytes after the probe's 8-byte header that make it the configured size on the wire.
std::size_t probe_payload_size(const TracerConfig& cfg);

// A TCP probe whose connect is under way.
struct PendingConnect {
  UniqueFd fd;
  std::uint16_t sequence;
  std::chrono::steady_clock::time_point started;
};

// Starts a TCP probe's connect to the target's port on `fd` (a non-blocking stream socket with the
// TTL set); the socket is closed with a reset, as the probe never carries data. Answers 0 when
// the connect completed at once, else the connect's error (EINPROGRESS while it runs on).
int start_connect(int fd, const TracerConfig& cfg);

// Whether the target itself answered a finished connect: it accepted or refused it. A socket
// whose outcome cannot be read counts as no answer.
bool target_answered_connect(int fd);

// What a probe network does with the outcome of one wait: `own` gets the poll events of its answer
// socket and may hand back a reply at once; `finished` gets each pending connect that finished,
// which is dropped afterwards. Both put the replies they find into the network's ready queue.
struct ReplySources {
  std::function<std::optional<ProbeReply>(short revents)> own;
  std::function<void(PendingConnect& connect)> finished;
};

// ProbeNetwork::receive over an answer socket (`own_fd`, or -1 for none) and the pending connects:
// the first ready reply, else the first one that comes within `timeout`. Connects past their
// time-out are given up on the way. Throws EngineError when the wait itself fails.
std::optional<ProbeReply> wait_for_replies(std::chrono::milliseconds timeout, int own_fd, std::deque<ProbeReply>& ready,
                                           std::vector<PendingConnect>& pending, const TracerConfig& cfg,
                                           const ReplySources& sources);

}  // namespace vl::mtr
