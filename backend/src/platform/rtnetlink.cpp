#include "platform/rtnetlink.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace vl {

UniqueFd open_rtnetlink(std::chrono::milliseconds answer_timeout) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd && answer_timeout.count() > 0) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(answer_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(answer_timeout.count() % 1000 * 1000);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  return fd;
}

int rtnetlink_exchange(int fd, const void* request, std::size_t size, const RtnetlinkHandler& on_msg) {
  const auto* req = static_cast<const nlmsghdr*>(request);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, request, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) return errno;
  const bool dump = (req->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  alignas(nlmsghdr) static thread_local char buf[1 << 16];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EPROTO;  // the kernel never sends an empty datagram
    std::size_t len = static_cast<std::size_t>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != req->nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return 0;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (e->error != 0 || !dump) return -e->error;
        continue;
      }
      on_msg(h);
      if (!dump) return 0;
    }
  }
}

int rtnetlink_ask(const void* request, std::size_t size, std::chrono::milliseconds answer_timeout,
                  const RtnetlinkHandler& on_msg) {
  UniqueFd fd = open_rtnetlink(answer_timeout);
  if (!fd) return errno;
  return rtnetlink_exchange(fd.get(), request, size, on_msg);
}

}  // namespace vl
