#include "platform/neighbours.hpp"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vl {

bool NeighbourEntry::resolving() const { return (state & NUD_INCOMPLETE) != 0; }
bool NeighbourEntry::failed() const { return (state & NUD_FAILED) != 0; }

RouteNetlink::RouteNetlink() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
  if (!fd_) throw std::system_error(errno, std::system_category(), "rtnetlink socket");
  int size = 1 << 20;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  int strict = 1;  // dumps filtered by the request's family only
  ::setsockopt(fd_.get(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &strict, sizeof strict);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    throw std::system_error(errno, std::system_category(), "rtnetlink bind");
}

template <class F>
int RouteNetlink::exchange(void* request, std::size_t size, F on_msg) {
  auto* req = static_cast<nlmsghdr*>(request);
  req->nlmsg_seq = ++seq_;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_.get(), request, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return errno;
  bool dump = (req->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  alignas(nlmsghdr) static thread_local char buf[1 << 16];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    std::size_t len = static_cast<std::size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != seq_) continue;  // the rest of an earlier, abandoned answer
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

std::vector<NeighbourEntry> RouteNetlink::ipv4_neighbours() {
  struct {
    nlmsghdr h;
    ndmsg m;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETNEIGH;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.m.ndm_family = AF_INET;
  std::vector<NeighbourEntry> out;
  const long ticks = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  int err = exchange(&req, sizeof req, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWNEIGH) return;
    const auto* m = static_cast<const ndmsg*>(NLMSG_DATA(h));
    if (m->ndm_family != AF_INET) return;
    NeighbourEntry e;
    e.ifindex = m->ndm_ifindex;
    e.state = m->ndm_state;
    bool have_address = false;
    int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndmsg)));
    for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(m) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      const auto* data = static_cast<const unsigned char*>(RTA_DATA(a));
      std::size_t size = RTA_PAYLOAD(a);
      if (a->rta_type == NDA_DST && size == 4) {
        e.address = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3];
        have_address = true;
      } else if (a->rta_type == NDA_LLADDR && size == 6) {
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", data[0], data[1], data[2], data[3], data[4],
                      data[5]);
        e.mac = text;
      } else if (a->rta_type == NDA_CACHEINFO && size >= sizeof(nda_cacheinfo)) {
        nda_cacheinfo ci;
        std::memcpy(&ci, data, sizeof ci);
        e.confirmed_ago = std::chrono::milliseconds(std::int64_t{ci.ndm_confirmed} * 1000 / ticks);
      }
    }
    if (e.mac == "00:00:00:00:00:00") e.mac.clear();
    if (have_address) out.push_back(std::move(e));
  });
  if (err != 0) throw std::system_error(err, std::system_category(), "neighbour table");
  return out;
}

std::optional<std::size_t> RouteNetlink::ipv4_table_entries() {
  struct {
    nlmsghdr h;
    ndtmsg m;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETNEIGHTBL;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.m.ndtm_family = AF_INET;
  std::optional<std::size_t> entries;
  int err = exchange(&req, sizeof req, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWNEIGHTBL || entries) return;
    const auto* m = static_cast<const ndtmsg*>(NLMSG_DATA(h));
    if (m->ndtm_family != AF_INET) return;
    int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndtmsg)));
    for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(m) + NLMSG_ALIGN(sizeof(ndtmsg)));
         RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == NDTA_CONFIG && RTA_PAYLOAD(a) >= sizeof(ndt_config)) {
        ndt_config c;
        std::memcpy(&c, RTA_DATA(a), sizeof c);
        entries = c.ndtc_entries;
      }
    }
  });
  if (err != 0) return std::nullopt;
  return entries;
}

RouteTo RouteNetlink::route_to(std::uint32_t address) {
  struct {
    nlmsghdr h;
    rtmsg m;
    rtattr dst;
    std::uint32_t addr;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETROUTE;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.m.rtm_family = AF_INET;
  req.m.rtm_dst_len = 32;
  req.dst.rta_len = RTA_LENGTH(4);
  req.dst.rta_type = RTA_DST;
  req.addr = htonl(address);
  RouteTo out;
  int err = exchange(&req, sizeof req, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    const auto* m = static_cast<const rtmsg*>(NLMSG_DATA(h));
    bool gateway = false;
    int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(rtmsg)));
    for (auto* a = RTM_RTA(m); RTA_OK(a, len); a = RTA_NEXT(a, len))
      if (a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA) gateway = true;
    if (m->rtm_type == RTN_LOCAL) out.kind = RouteTo::Local;
    else if (m->rtm_type != RTN_UNICAST) out.kind = RouteTo::Other;
    else out.kind = gateway ? RouteTo::Gateway : RouteTo::OnLink;
  });
  if (err != 0) return RouteTo{RouteTo::None, err};
  return out;
}

bool RouteNetlink::remove_ipv4_neighbour(int ifindex, std::uint32_t address, int* error) {
  struct {
    nlmsghdr h;
    ndmsg m;
    rtattr dst;
    std::uint32_t addr;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_DELNEIGH;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  req.m.ndm_family = AF_INET;
  req.m.ndm_ifindex = ifindex;
  req.dst.rta_len = RTA_LENGTH(4);
  req.dst.rta_type = NDA_DST;
  req.addr = htonl(address);
  int err = exchange(&req, sizeof req, [](const nlmsghdr*) {});
  if (error) *error = err;
  return err == 0;
}

NeighbourLimits read_neighbour_limits() {
  NeighbourLimits out;
  auto read = [](const char* name, std::size_t& value) {
    std::ifstream in(std::string("/proc/sys/net/ipv4/neigh/default/") + name);
    long long v = 0;
    if (in >> v && v > 0) value = static_cast<std::size_t>(v);
  };
  read("gc_thresh1", out.thresh1);
  read("gc_thresh2", out.thresh2);
  read("gc_thresh3", out.thresh3);
  return out;
}

}  // namespace vl
