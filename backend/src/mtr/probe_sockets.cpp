#include "mtr/probe_sockets.hpp"

#include "platform/os_error.hpp"
#include "platform/sock_address.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vl::mtr {

void throw_os_error(const std::string& what, int err) { throw EngineError(what + ": " + os_error_text(err), err); }

void bind_to_interface(int fd, const TracerConfig& cfg) {
  if (!cfg.interface_name) return;
  const auto& name = *cfg.interface_name;
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.data(), static_cast<socklen_t>(name.size())) != 0) {
    int err = errno;  // read before the text is built
    throw_os_error("Failed to bind to interface '" + name + "'", err);
  }
}

void set_ttl(int fd, bool v6, std::uint8_t ttl) {
  int hops = ttl;
  int rc = v6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops)
              : ::setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof hops);
  if (rc != 0) {
    int err = errno;
    throw_os_error("Failed to set the TTL", err);
  }
}

std::size_t probe_payload_size(const TracerConfig& cfg) {
  const std::size_t headers = (cfg.target.is_v6() ? kIpv6Header : kIpv4Header) + kL4Header;
  return cfg.packet_size > headers ? cfg.packet_size - headers : 0;
}

int start_connect(int fd, const TracerConfig& cfg) {
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  socklen_t len = 0;
  auto dst = to_sockaddr(cfg.target, *cfg.dest_port, &len);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&dst), len) == 0 ? 0 : errno;
}

bool target_answered_connect(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  return err == 0 || err == ECONNREFUSED;
}

std::optional<ProbeReply> wait_for_replies(std::chrono::milliseconds timeout, int own_fd, std::deque<ProbeReply>& ready,
                                           std::vector<PendingConnect>& pending, const TracerConfig& cfg,
                                           const ReplySources& sources) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!ready.empty()) {
      auto r = ready.front();
      ready.pop_front();
      return r;
    }
    auto now = std::chrono::steady_clock::now();
    std::erase_if(pending, [&](const PendingConnect& c) { return now - c.started > cfg.tcp_connect_timeout; });

    std::vector<pollfd> fds;
    if (own_fd >= 0) fds.push_back({own_fd, POLLIN, 0});
    const std::size_t first_connect = fds.size();
    for (const auto& c : pending) fds.push_back({c.fd.get(), POLLOUT, 0});
    // Rounded up: rounded down, the last millisecond before the deadline became a string of
    // zero-timeout polls, a spin that cost the trace most of its CPU time.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, left.count())));
    if (rc < 0 && errno != EINTR) {
      int err = errno;
      throw_os_error("Failed to wait for replies", err);
    }
    if (rc > 0) {
      for (std::size_t i = fds.size(); i-- > first_connect;) {
        if (!fds[i].revents) continue;
        sources.finished(pending[i - first_connect]);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i - first_connect));
      }
      if (first_connect == 1 && fds[0].revents)
        if (auto r = sources.own(fds[0].revents)) return r;
      if (!ready.empty()) continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

}  // namespace vl::mtr
