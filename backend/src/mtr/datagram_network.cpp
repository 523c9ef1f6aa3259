#include "mtr/datagram_network.hpp"

#include "mtr/hop_stats.hpp"
#include "mtr/local_path.hpp"
#include "platform/sock_address.hpp"

#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vl::mtr {

// Every code of these two types is an answer from the host that sent it.
QueuedError classify_queued_error(std::uint8_t origin, std::uint8_t type) {
  if (origin == SO_EE_ORIGIN_ICMP) {
    if (type == ICMP_TIME_EXCEEDED) return QueuedError::TimeExceeded;
    if (type == ICMP_DEST_UNREACH) return QueuedError::Unreachable;
  } else if (origin == SO_EE_ORIGIN_ICMP6) {
    if (type == ICMP6_TIME_EXCEEDED) return QueuedError::TimeExceeded;
    if (type == ICMP6_DST_UNREACH) return QueuedError::Unreachable;
  }
  return QueuedError::Other;
}

std::optional<std::uint16_t> echo_sequence(std::span<const std::uint8_t> icmp, std::uint8_t type) {
  if (icmp.size() < 8 || icmp[0] != type) return std::nullopt;
  return static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
}

std::uint16_t udp_port_of(const TracerConfig& cfg, std::uint16_t sequence) {
  return static_cast<std::uint16_t>(*cfg.dest_port + static_cast<std::uint16_t>(sequence - cfg.initial_sequence));
}

std::optional<std::uint16_t> sequence_of_udp_port(const TracerConfig& cfg, std::uint16_t port) {
  auto offset = static_cast<std::uint16_t>(port - *cfg.dest_port);
  if (offset > cfg.max_ttl - cfg.first_ttl) return std::nullopt;
  return static_cast<std::uint16_t>(cfg.initial_sequence + offset);
}

namespace {

// A queued ICMP error fails the socket's next send once, before anything is sent; the send is
// repeated this many times before the error is taken as the send's own.
constexpr int kSendRetries = 3;

// Errors of one send that leave the session able to go on with the next probe.
bool probe_level_error(int err) {
  return err == EHOSTUNREACH || err == ENETUNREACH || err == ENOBUFS || err == EAGAIN || err == EPERM ||
         err == ECONNREFUSED || err == EMSGSIZE;
}

// Errors that a queued ICMP error leaves pending on the socket.
bool pending_icmp_error(int err) {
  return err == EHOSTUNREACH || err == ENETUNREACH || err == ECONNREFUSED || err == EPROTO || err == EACCES;
}

}  // namespace

UniqueFd DatagramProbeNetwork::open_socket(int type, int protocol, const char* what) {
  UniqueFd fd(::socket(v6_ ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
  if (!fd) {
    int err = errno;  // read before the text is built
    throw_os_error(std::string("Failed to open ") + what + " socket", err);
  }
  int one = 1;
  int rc = v6_ ? ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_RECVERR, &one, sizeof one)
               : ::setsockopt(fd.get(), IPPROTO_IP, IP_RECVERR, &one, sizeof one);
  if (rc != 0) {
    int err = errno;
    throw_os_error(std::string("Failed to configure ") + what + " socket", err);
  }
  bind_to_interface(fd.get(), cfg_);
  return fd;
}

DatagramProbeNetwork::DatagramProbeNetwork(const TracerConfig& cfg) : cfg_(cfg), v6_(cfg.target.is_v6()) {
  own_ = own_source(cfg_);
  if (cfg_.protocol == Protocol::Icmp)
    sock_ = open_socket(SOCK_DGRAM, v6_ ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}, v6_ ? "ICMPv6 datagram" : "ICMP datagram");
  else if (cfg_.protocol == Protocol::Udp)
    sock_ = open_socket(SOCK_DGRAM, 0, "UDP");
}

bool DatagramProbeNetwork::send_to(const std::vector<std::uint8_t>& payload, std::uint16_t port) {
  socklen_t len = 0;
  auto dst = to_sockaddr(cfg_.target, port, &len);
  for (int retries = 0;;) {
    if (::sendto(sock_.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&dst), len) >= 0)
      return true;
    int err = errno;
    if (err == EINTR) continue;
    // The error of an earlier probe's ICMP answer, reported by this send instead of its own:
    // nothing was sent, so send again (the answer itself waits in the error queue).
    if (pending_icmp_error(err) && retries++ < kSendRetries) continue;
    if (probe_level_error(err)) return false;
    throw_os_error("Failed to send probe", err);
  }
}

bool DatagramProbeNetwork::send(const Probe& probe) {
  const std::size_t payload = probe_payload_size(cfg_);
  switch (cfg_.protocol) {
    case Protocol::Icmp: {
      // The kernel puts the socket's identifier into the echo request and computes the checksum.
      std::vector<std::uint8_t> packet(kL4Header + payload, 0);
      packet[0] = v6_ ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
      packet[6] = static_cast<std::uint8_t>(probe.sequence >> 8);
      packet[7] = static_cast<std::uint8_t>(probe.sequence);
      set_ttl(sock_.get(), v6_, probe.ttl);
      return send_to(packet, 0);
    }
    case Protocol::Udp:
      set_ttl(sock_.get(), v6_, probe.ttl);
      return send_to(std::vector<std::uint8_t>(payload, 0), udp_port_of(cfg_, probe.sequence));
    case Protocol::Tcp:
      return send_tcp(probe);
  }
  return false;
}

bool DatagramProbeNetwork::send_tcp(const Probe& probe) {
  UniqueFd fd = open_socket(SOCK_STREAM, 0, "TCP");
  set_ttl(fd.get(), v6_, probe.ttl);
  int err = start_connect(fd.get(), cfg_);
  if (err == 0 || err == ECONNREFUSED) {  // answered at once (a local target)
    ready_.push_back({probe.sequence, unscoped(cfg_.target), WallClock::now()});
    return true;
  }
  if (err != EINPROGRESS) {
    if (probe_level_error(err)) return false;
    throw_os_error("Failed to send probe", err);
  }
  tcp_.push_back({std::move(fd), probe.sequence, std::chrono::steady_clock::now()});
  return true;
}

bool DatagramProbeNetwork::drain_error_queue(int fd, std::optional<std::uint16_t> tcp_sequence) {
  bool any = false;
  for (;;) {
    std::uint8_t data[576];
    sockaddr_storage original{};  // where the probe went, with its destination port
    alignas(cmsghdr) char control[512];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &original;
    msg.msg_namelen = sizeof original;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return any;  // drained
    }
    auto received = WallClock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      bool recverr = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                     (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR);
      if (!recverr || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
      sock_extended_err ee;
      std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
      auto kind = classify_queued_error(ee.ee_origin, ee.ee_type);
      if (kind == QueuedError::Other) continue;
      any = true;
      // The offender's address follows the extended error inside the same message.
      const auto* offender = reinterpret_cast<const std::uint8_t*>(SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))));
      const auto* end = reinterpret_cast<const std::uint8_t*>(c) + c->cmsg_len;
      if (offender + sizeof(sa_family_t) > end) continue;
      sockaddr_storage from{};
      std::memcpy(&from, offender, std::min<std::size_t>(sizeof from, static_cast<std::size_t>(end - offender)));
      auto host = from_sockaddr(from);
      if (!host) continue;
      // The own stack's word that the next hop did not resolve, perhaps for an earlier probe.
      if (kind == QueuedError::Unreachable && own_ && same_host(*host, *own_) && !same_host(*host, cfg_.target))
        continue;

      std::optional<std::uint16_t> sequence = tcp_sequence;
      if (cfg_.protocol == Protocol::Icmp) {
        // The queued data is the echo request the error quotes.
        sequence = echo_sequence({data, static_cast<std::size_t>(n)}, v6_ ? ICMP6_ECHO_REQUEST : ICMP_ECHO);
      } else if (cfg_.protocol == Protocol::Udp) {
        auto sent_to = from_sockaddr(original);
        if (!sent_to || !same_host(*sent_to, cfg_.target)) continue;
        std::uint16_t port = original.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&original)->sin6_port)
                                                            : ntohs(reinterpret_cast<sockaddr_in*>(&original)->sin_port);
        sequence = sequence_of_udp_port(cfg_, port);
      }
      if (sequence) ready_.push_back({*sequence, *host, received});
    }
  }
}

void DatagramProbeNetwork::drain_replies() {
  for (;;) {
    std::uint8_t buf[1500];
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(sock_.get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      // EAGAIN: drained. Anything else is an earlier ICMP error reported once (its details wait in
      // the error queue): read on.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      continue;
    }
    if (cfg_.protocol != Protocol::Icmp) continue;  // nothing answers a UDP probe with data we use
    auto received = WallClock::now();
    auto sequence = echo_sequence({buf, static_cast<std::size_t>(n)}, v6_ ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY);
    auto host = from_sockaddr(from);
    if (sequence && host) ready_.push_back({*sequence, *host, received});
  }
}

std::optional<ProbeReply> DatagramProbeNetwork::receive(std::chrono::milliseconds timeout) {
  return wait_for_replies(timeout, sock_ ? sock_.get() : -1, ready_, tcp_, cfg_,
                          {[&](short revents) -> std::optional<ProbeReply> {
                             if (revents & POLLERR) drain_error_queue(sock_.get(), std::nullopt);
                             if (revents & POLLIN) drain_replies();
                             return std::nullopt;
                           },
                           // A finished connect: accepted or refused means the target answered; a
                           // router's ICMP error waits in the socket's own error queue.
                           [&](PendingConnect& c) {
                             // (Reading the queue clears the socket's error: a connect that failed
                             // must not then pass for accepted.)
                             if (!drain_error_queue(c.fd.get(), c.sequence) && target_answered_connect(c.fd.get()))
                               ready_.push_back({c.sequence, unscoped(cfg_.target), WallClock::now()});
                           }});
}

}  // namespace vl::mtr
