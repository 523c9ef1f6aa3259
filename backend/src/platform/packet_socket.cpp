#include "platform/packet_socket.hpp"

#include "platform/discovery_filter.h"
#include "platform/privilege.hpp"
#include "platform/privileged_socket.hpp"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vl {

bool packet_capture_available() {
  // The kernel's packet sockets do not go away while the program runs, and closing one waits for
  // the kernel to quiesce its packet handlers (tens of milliseconds on a busy machine): once they
  // were found, the answer is kept.
  static std::atomic<bool> found{false};
  if (found.load(std::memory_order_relaxed)) return true;
  int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  bool present = fd >= 0 || needs_privilege(errno);
  if (fd >= 0) ::close(fd);
  if (present) found.store(true, std::memory_order_relaxed);
  return present;
}

namespace {
[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::system_category()); }
}  // namespace

PacketSocket::PacketSocket(const std::string& interface, const PacketSocketSettings& settings)
    : read_timeout_(settings.read_timeout), buf_(settings.buffer_bytes + 4) {  // room to put a VLAN tag back
  // Protocol 0: the socket receives nothing until the bind below names the protocol, by which time
  // the filter is in place. Opened with ETH_P_ALL it would queue frames of every interface until
  // then. An ordinary user, whom the kernel refuses the socket, gets the helper's relay.
  fd_.reset(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (!fd_) {
    const int err = errno;
    if (!needs_privilege(err) || ::geteuid() == 0) throw PrivilegedSocketError(err, HelperOutcome::NotAsked, "");
    relay_.emplace(interface);
    return;
  }
  unsigned index = ::if_nametoindex(interface.c_str());
  if (index == 0) throw_errno(errno);
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_ifindex = static_cast<int>(index);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) throw_errno(errno);

  int one = 1;
  sock_fprog prog{VL_DISCOVERY_FILTER_LENGTH, const_cast<sock_filter*>(vl_discovery_filter)};
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0) throw_errno(errno);
  if (::setsockopt(fd_.get(), SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0) throw_errno(errno);
  for (const auto& group : settings.multicast_groups) {
    packet_mreq mr{};
    mr.mr_ifindex = static_cast<int>(index);
    mr.mr_type = PACKET_MR_MULTICAST;
    mr.mr_alen = 6;
    std::memcpy(mr.mr_address, group.data(), 6);
    if (::setsockopt(fd_.get(), SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0) throw_errno(errno);
  }
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(settings.read_timeout).count();
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) throw_errno(errno);

  sll.sll_protocol = htons(ETH_P_ALL);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) throw_errno(errno);
}

// A relayed frame: one message of the helper, already with its tag in place.
std::span<const std::uint8_t> PacketSocket::next_relayed(std::error_code& ec) {
  for (;;) {
    pollfd p{relay_->fd(), POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(read_timeout_.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      ec = std::error_code(errno, std::system_category());
      return {};
    }
    if (rc == 0) {
      ec = std::make_error_code(std::errc::resource_unavailable_try_again);
      return {};
    }
    ssize_t n = ::recv(relay_->fd(), buf_.data(), buf_.size(), 0);  // a longer frame is cut to fit
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = std::error_code(errno, std::system_category());
      return {};
    }
    if (n == 0) {  // the helper ended: its capture failed (the interface went, say)
      ec = std::make_error_code(std::errc::network_down);
      return {};
    }
    return {buf_.data(), static_cast<std::size_t>(n)};
  }
}

std::span<const std::uint8_t> PacketSocket::next(std::error_code& ec) {
  ec.clear();
  if (relay_) return next_relayed(ec);
  const std::size_t cap = buf_.size() - 4;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
  for (;;) {
    iovec iov{buf_.data(), cap};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_.get(), &msg, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = std::error_code(errno, std::system_category());
      return {};
    }
    std::size_t len = static_cast<std::size_t>(n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
      tpacket_auxdata aux;
      std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
      bool tagged = (aux.tp_status & TP_STATUS_VLAN_VALID) || aux.tp_vlan_tci != 0;
      if (!tagged || len < 12) continue;
      std::uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : ETH_P_8021Q;
      std::memmove(buf_.data() + 16, buf_.data() + 12, len - 12);
      buf_[12] = static_cast<std::uint8_t>(tpid >> 8);
      buf_[13] = static_cast<std::uint8_t>(tpid);
      buf_[14] = static_cast<std::uint8_t>(aux.tp_vlan_tci >> 8);
      buf_[15] = static_cast<std::uint8_t>(aux.tp_vlan_tci);
      len += 4;
    }
    return {buf_.data(), len};
  }
}

}  // namespace vl
