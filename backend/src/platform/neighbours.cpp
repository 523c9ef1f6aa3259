#include "platform/neighbours.hpp"

#include "platform/rtnetlink.hpp"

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

namespace {

// A request of one fixed header and one IPv4 address attribute.
template <class Body>
struct AddressRequest {
  nlmsghdr h;
  Body m;
  rtattr dst;
  std::uint32_t addr;
};

// `address` (host order) as attribute `attribute`; the caller fills in `m`.
template <class Body>
AddressRequest<Body> address_request(std::uint16_t type, std::uint16_t flags, std::uint16_t attribute,
                                     std::uint32_t address) {
  AddressRequest<Body> req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = type;
  req.h.nlmsg_flags = flags;
  req.dst.rta_len = RTA_LENGTH(4);
  req.dst.rta_type = attribute;
  req.addr = htonl(address);
  return req;
}

}  // namespace

bool NeighbourEntry::resolving() const { return (state & NUD_INCOMPLETE) != 0; }
bool NeighbourEntry::failed() const { return (state & NUD_FAILED) != 0; }

RouteNetlink::RouteNetlink() : fd_(open_rtnetlink()) {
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
  static_cast<nlmsghdr*>(request)->nlmsg_seq = ++seq_;
  return rtnetlink_exchange(fd_.get(), request, size, on_msg);
}

std::vector<NeighbourEntry> RouteNetlink::ipv4_neighbours() {
  auto req = rtnetlink_request<ndmsg>(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP);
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
    for_each_attribute<ndmsg>(h, [&](const rtattr* a) {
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
    });
    if (e.mac == "00:00:00:00:00:00") e.mac.clear();
    if (have_address) out.push_back(std::move(e));
  });
  if (err != 0) throw std::system_error(err, std::system_category(), "neighbour table");
  return out;
}

std::optional<std::size_t> RouteNetlink::ipv4_table_entries() {
  auto req = rtnetlink_request<ndtmsg>(RTM_GETNEIGHTBL, NLM_F_REQUEST | NLM_F_DUMP);
  req.m.ndtm_family = AF_INET;
  std::optional<std::size_t> entries;
  int err = exchange(&req, sizeof req, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWNEIGHTBL || entries) return;
    const auto* m = static_cast<const ndtmsg*>(NLMSG_DATA(h));
    if (m->ndtm_family != AF_INET) return;
    for_each_attribute<ndtmsg>(h, [&](const rtattr* a) {
      if (a->rta_type == NDTA_CONFIG && RTA_PAYLOAD(a) >= sizeof(ndt_config)) {
        ndt_config c;
        std::memcpy(&c, RTA_DATA(a), sizeof c);
        entries = c.ndtc_entries;
      }
    });
  });
  if (err != 0) return std::nullopt;
  return entries;
}

RouteTo RouteNetlink::route_to(std::uint32_t address) {
  auto req = address_request<rtmsg>(RTM_GETROUTE, NLM_F_REQUEST, RTA_DST, address);
  req.m.rtm_family = AF_INET;
  req.m.rtm_dst_len = 32;
  RouteTo out;
  int err = exchange(&req, sizeof req, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    const auto* m = static_cast<const rtmsg*>(NLMSG_DATA(h));
    bool gateway = false;
    for_each_attribute<rtmsg>(h, [&](const rtattr* a) {
      if (a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA) gateway = true;
    });
    if (m->rtm_type == RTN_LOCAL) out.kind = RouteTo::Local;
    else if (m->rtm_type != RTN_UNICAST) out.kind = RouteTo::Other;
    else out.kind = gateway ? RouteTo::Gateway : RouteTo::OnLink;
  });
  if (err != 0) return RouteTo{RouteTo::None, err};
  return out;
}

bool RouteNetlink::remove_ipv4_neighbour(int ifindex, std::uint32_t address, int* error) {
  auto req = address_request<ndmsg>(RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_ACK, NDA_DST, address);
  req.m.ndm_family = AF_INET;
  req.m.ndm_ifindex = ifindex;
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
