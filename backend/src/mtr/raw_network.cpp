#include "mtr/raw_network.hpp"

#include "lib/inet_checksum.hpp"
#include "mtr/hop_stats.hpp"
#include "mtr/local_path.hpp"
#include "platform/random.hpp"

#include "platform/os_error.hpp"
#include "platform/sock_address.hpp"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

namespace vl::mtr {
namespace {

void write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Errors of one send that leave the session able to go on with the next probe.
bool probe_level_error(int err) {
  return err == EHOSTUNREACH || err == ENOBUFS || err == EAGAIN || err == EPERM || err == ECONNREFUSED ||
         err == EMSGSIZE;
}

}  // namespace

UniqueFd RawSocketNetwork::open_socket(int type, int protocol, const char* what) {
  UniqueFd fd;
  // Raw sockets come from the kernel alone (root, or a process granted cap_net_raw); an ordinary
  // user is refused here and traces with the datagram engine instead.
  fd.reset(::socket(v6_ ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
  if (!fd) {
    int err = errno;
    throw_os_error(std::string("Failed to open ") + what + " socket", err);
  }
  bind_to_interface(fd.get(), cfg_);
  return fd;
}

RawSocketNetwork::RawSocketNetwork(const TracerConfig& cfg) : cfg_(cfg), v6_(cfg.target.is_v6()) {
  ident_ = random_value<std::uint16_t>();
  own_ = own_source(cfg_);

  if (v6_) {
    icmp_ = open_socket(SOCK_RAW, IPPROTO_ICMPV6, "raw ICMPv6");
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
    ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
    ::setsockopt(icmp_.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  } else {
    icmp_ = open_socket(SOCK_RAW, IPPROTO_ICMP, "raw ICMP");
    icmp_filter filter{~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED))};
    ::setsockopt(icmp_.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }

  if (cfg_.protocol == Protocol::Udp) {
    // The UDP header is ours (the sequence travels in the source port); the kernel adds the IP
    // header and, for IPv6, the checksum.
    udp_ = open_socket(SOCK_RAW, IPPROTO_UDP, "raw UDP");
    if (v6_) {
      int offset = 6;
      if (::setsockopt(udp_.get(), IPPROTO_IPV6, IPV6_CHECKSUM, &offset, sizeof offset) != 0) {
        int err = errno;
        throw_os_error("Failed to configure raw UDP socket", err);
      }
    }
    // This socket only sends: drop every datagram it would otherwise queue.
    sock_filter drop_all{BPF_RET | BPF_K, 0, 0, 0};
    sock_fprog prog{1, &drop_all};
    ::setsockopt(udp_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
  }
}

bool RawSocketNetwork::send_datagram(int fd, const std::vector<std::uint8_t>& packet, std::uint8_t ttl) {
  set_ttl(fd, v6_, ttl);
  socklen_t len = 0;
  auto dst = to_sockaddr(cfg_.target, 0, &len);
  for (;;) {
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&dst), len) >= 0) return true;
    int err = errno;
    if (err == EINTR) continue;
    if (probe_level_error(err)) return false;
    throw_os_error("Failed to send probe", err);
  }
}

bool RawSocketNetwork::send(const Probe& probe) {
  std::vector<std::uint8_t> packet(kL4Header + probe_payload_size(cfg_), 0);
  switch (cfg_.protocol) {
    case Protocol::Icmp: {
      packet[0] = v6_ ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
      write16(&packet[4], ident_);
      write16(&packet[6], probe.sequence);
      if (!v6_) write16(&packet[2], inet_checksum(packet));  // ICMPv6: the kernel's
      return send_datagram(icmp_.get(), packet, probe.ttl);
    }
    case Protocol::Udp: {
      write16(&packet[0], probe.sequence);
      write16(&packet[2], *cfg_.dest_port);
      write16(&packet[4], static_cast<std::uint16_t>(packet.size()));
      return send_datagram(udp_.get(), packet, probe.ttl);  // IPv4 checksum 0: none
    }
    case Protocol::Tcp:
      return send_tcp(probe);
  }
  return false;
}

bool RawSocketNetwork::send_tcp(const Probe& probe) {
  UniqueFd fd = open_socket(SOCK_STREAM, 0, "TCP");
  set_ttl(fd.get(), v6_, probe.ttl);
  int err = start_connect(fd.get(), cfg_);
  if (err != 0 && err != EINPROGRESS && err != ECONNREFUSED) {
    if (probe_level_error(err)) return false;
    throw_os_error("Failed to send probe", err);
  }
  if (err == 0 || err == ECONNREFUSED) {  // answered at once (a local target)
    ready_.push_back({probe.sequence, unscoped(cfg_.target), WallClock::now()});
    return true;
  }
  sockaddr_storage local{};
  socklen_t llen = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &llen) == 0) {
    std::uint16_t port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                                     : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    tcp_ports_[port] = probe.sequence;
  }
  tcp_.push_back({std::move(fd), probe.sequence, std::chrono::steady_clock::now()});
  return true;
}

// The quoted probe must be one of ours: its protocol, our identifier or port, and our target.
std::optional<std::uint16_t> RawSocketNetwork::match_quoted(const QuotedProbe& q) const {
  if (!same_host(q.destination, cfg_.target)) return std::nullopt;  // the bytes alone: no scope id here
  switch (cfg_.protocol) {
    case Protocol::Icmp: {
      int want_proto = v6_ ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
      int want_type = v6_ ? int{ICMP6_ECHO_REQUEST} : int{ICMP_ECHO};
      if (q.protocol != want_proto || q.icmp_type != want_type || q.identifier != ident_) return std::nullopt;
      return q.sequence;
    }
    case Protocol::Udp:
      if (q.protocol != IPPROTO_UDP || q.dest_port != *cfg_.dest_port) return std::nullopt;
      return q.source_port;
    case Protocol::Tcp: {
      if (q.protocol != IPPROTO_TCP || q.dest_port != *cfg_.dest_port) return std::nullopt;
      auto it = tcp_ports_.find(q.source_port);
      if (it == tcp_ports_.end()) return std::nullopt;
      return it->second;
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> RawSocketNetwork::match(const IcmpAnswer& answer) const {
  if (answer.kind == AnswerKind::EchoReply) {
    if (cfg_.protocol != Protocol::Icmp || answer.identifier != ident_) return std::nullopt;
    return answer.sequence;
  }
  return match_quoted(*answer.probe);
}

std::optional<ProbeReply> RawSocketNetwork::read_icmp() {
  std::uint8_t buf[1500];
  for (;;) {
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(icmp_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // drained (EAGAIN) or a transient error
    }
    auto received = WallClock::now();
    std::span<const std::uint8_t> bytes(buf, static_cast<std::size_t>(n));
    // IPv4 raw sockets deliver the IP header too; ICMPv6 ones start at the message.
    auto answer = v6_ ? decode_icmp6_message(bytes) : decode_icmp4_packet(bytes);
    if (!answer) continue;
    auto host = from_sockaddr(from);
    if (!host || local_error(*answer, *host, own_, cfg_)) continue;
    if (auto seq = match(*answer)) return ProbeReply{*seq, *host, received};
  }
}

std::optional<ProbeReply> RawSocketNetwork::receive(std::chrono::milliseconds timeout) {
  return wait_for_replies(timeout, icmp_.get(), ready_, tcp_, cfg_,
                          {[&](short revents) { return revents & POLLIN ? read_icmp() : std::nullopt; },
                           // A finished connect: accepted or refused means the target itself
                           // answered; any other error came from a router, whose ICMP message the
                           // raw socket carries.
                           [&](PendingConnect& c) {
                             if (target_answered_connect(c.fd.get()))
                               ready_.push_back({c.sequence, unscoped(cfg_.target), WallClock::now()});
                           }});
}

}  // namespace vl::mtr
