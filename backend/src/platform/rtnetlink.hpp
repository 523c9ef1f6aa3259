// Requests to the kernel's routing netlink (rtnetlink) and the walk of their answers, shared by
// the route, neighbour and link queries.
#pragma once

#include "platform/unique_fd.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vl {

// An rtnetlink socket of the calling thread's network namespace. `answer_timeout` bounds each
// wait for a part of an answer (zero: no bound). Invalid, with errno set, when none can be opened.
UniqueFd open_rtnetlink(std::chrono::milliseconds answer_timeout = {});

using RtnetlinkHandler = std::function<void(const nlmsghdr*)>;

// Sends `request` (one whole rtnetlink message) on `fd` and hands each message of its answer to
// `on_msg`: every part of a dump up to NLMSG_DONE, or the one answer to a plain request. Messages
// of another sequence number (the rest of an earlier, abandoned answer) are passed over. Answers 0,
// or the errno of the kernel's refusal or of the socket (EAGAIN: no answer within the timeout).
// The answer is read into one 64 KiB buffer of the calling thread: `on_msg` sends no request.
int rtnetlink_exchange(int fd, const void* request, std::size_t size, const RtnetlinkHandler& on_msg);

// rtnetlink_exchange over a socket opened for this one request.
int rtnetlink_ask(const void* request, std::size_t size, std::chrono::milliseconds answer_timeout,
                  const RtnetlinkHandler& on_msg);

// A request of one fixed header and no attributes.
template <class Body>
struct RtnetlinkRequest {
  nlmsghdr h;
  Body m;
};

// An empty request of `type` with its netlink header filled in; the caller fills in `m`.
template <class Body>
RtnetlinkRequest<Body> rtnetlink_request(std::uint16_t type, std::uint16_t flags) {
  RtnetlinkRequest<Body> r{};
  r.h.nlmsg_len = sizeof r;
  r.h.nlmsg_type = type;
  r.h.nlmsg_flags = flags;
  r.h.nlmsg_seq = 1;
  return r;
}

// Hands each attribute that follows the fixed header `Header` of message `h` to `on_attr`.
template <class Header, class F>
void for_each_attribute(const nlmsghdr* h, F&& on_attr) {
  int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_SPACE(sizeof(Header)));
  for (auto* a = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(Header)));
       RTA_OK(a, len); a = RTA_NEXT(a, len))
    on_attr(a);
}

}  // namespace vl
