#include "platform/echo_socket.hpp"

#include "lib/inet_checksum.hpp"
#include "platform/random.hpp"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vl {
namespace {

constexpr std::uint8_t kEchoReply = 0, kEchoRequest = 8;

}  // namespace

std::optional<EchoSocket> EchoSocket::open() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
  if (fd) return EchoSocket(std::move(fd), false, 0);
  // Where ping sockets are closed to the user, only root (or a process granted cap_net_raw) has a
  // raw one; anyone else gets no pings.
  UniqueFd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
  if (!raw) return std::nullopt;
  // Only echo replies reach the socket; the kernel filters out the rest of the host's ICMP.
  icmp_filter filter{~(1u << kEchoReply)};
  ::setsockopt(raw.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  return EchoSocket(std::move(raw), true, random_value<std::uint16_t>());
}

bool EchoSocket::send(std::uint32_t address, std::uint16_t sequence) {
  std::uint8_t packet[16] = {kEchoRequest, 0, 0, 0, static_cast<std::uint8_t>(ident_ >> 8),
                             static_cast<std::uint8_t>(ident_), static_cast<std::uint8_t>(sequence >> 8),
                             static_cast<std::uint8_t>(sequence)};
  std::memcpy(packet + 8, "vorlinde", 8);
  if (raw_) {  // a datagram socket fills in the identifier and the checksum itself
    std::uint16_t sum = inet_checksum(packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  return ::sendto(fd_.get(), packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(sizeof packet);
}

std::optional<std::uint32_t> EchoSocket::receive(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint8_t buf[1500];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(fd_.get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n >= 0) {
      const std::uint8_t* icmp = buf;
      std::size_t len = static_cast<std::size_t>(n);
      if (raw_) {  // a raw socket hands over the IP header too
        std::size_t ihl = len > 0 ? static_cast<std::size_t>(buf[0] & 0x0F) * 4 : 0;
        if (ihl < 20 || len < ihl) continue;
        icmp += ihl;
        len -= ihl;
        if (len < 8 || (icmp[4] << 8 | icmp[5]) != ident_) continue;
      }
      if (len < 8 || icmp[0] != kEchoReply) continue;
      return ntohl(from.sin_addr.s_addr);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // An error queued by an earlier send (an unreachable host, say) is no reply; move on.
      if (errno != ECONNREFUSED && errno != EHOSTUNREACH && errno != ENETUNREACH) return std::nullopt;
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace vl
