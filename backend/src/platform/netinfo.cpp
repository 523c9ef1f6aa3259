#include "platform/netinfo.hpp"

#include "platform/rtnetlink.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

namespace vl {

namespace {

// Sends one dump request and hands every message of the answer to `on_msg`.
void netlink_dump(int type, unsigned char family, const RtnetlinkHandler& on_msg) {
  auto req = rtnetlink_request<rtgenmsg>(static_cast<std::uint16_t>(type), NLM_F_REQUEST | NLM_F_DUMP);
  req.m.rtgen_family = family;
  rtnetlink_ask(&req, sizeof req, std::chrono::seconds(2), on_msg);
}

struct DefaultRoute {
  int ifindex = 0;
  int family = 0;
  std::vector<std::uint8_t> gateway;  // 4 or 16 bytes; empty when on-link
  std::uint32_t priority = UINT32_MAX;
};

std::optional<DefaultRoute> find_default_route(unsigned char family) {
  std::optional<DefaultRoute> best;
  netlink_dump(RTM_GETROUTE, family, [&](const nlmsghdr* nh) {
    if (nh->nlmsg_type != RTM_NEWROUTE) return;
    auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(nh));
    if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
    if (rt->rtm_table != RT_TABLE_MAIN) return;
    DefaultRoute r;
    r.family = rt->rtm_family;
    bool other_table = false;
    for_each_attribute<rtmsg>(nh, [&](const rtattr* a) {
      auto* d = static_cast<const std::uint8_t*>(RTA_DATA(a));
      auto dl = RTA_PAYLOAD(a);
      if (a->rta_type == RTA_OIF && dl >= 4) std::memcpy(&r.ifindex, d, 4);
      if (a->rta_type == RTA_GATEWAY) r.gateway.assign(d, d + dl);
      if (a->rta_type == RTA_PRIORITY && dl >= 4) std::memcpy(&r.priority, d, 4);
      if (a->rta_type == RTA_TABLE && dl >= 4) {
        std::uint32_t t;
        std::memcpy(&t, d, 4);
        if (t != RT_TABLE_MAIN) other_table = true;
      }
    });
    if (other_table || r.ifindex == 0) return;
    if (!best || r.priority < best->priority) best = r;
  });
  return best;
}

std::optional<MacAddress> neighbour_mac(int ifindex, const std::vector<std::uint8_t>& addr) {
  std::optional<MacAddress> mac;
  unsigned char family = addr.size() == 16 ? AF_INET6 : AF_INET;
  netlink_dump(RTM_GETNEIGH, family, [&](const nlmsghdr* nh) {
    if (nh->nlmsg_type != RTM_NEWNEIGH) return;
    auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(nh));
    if (nd->ndm_ifindex != ifindex) return;
    if (nd->ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) return;
    bool match = false;
    std::optional<MacAddress> lladdr;
    for_each_attribute<ndmsg>(nh, [&](const rtattr* a) {
      auto* d = static_cast<const std::uint8_t*>(RTA_DATA(a));
      auto dl = RTA_PAYLOAD(a);
      if (a->rta_type == NDA_DST && dl == addr.size() && std::memcmp(d, addr.data(), dl) == 0) match = true;
      if (a->rta_type == NDA_LLADDR && dl == 6) {
        MacAddress m;
        std::memcpy(m.data(), d, 6);
        lladdr = m;
      }
    });
    if (match && lladdr) mac = lladdr;
  });
  return mac;
}

}  // namespace

std::optional<DefaultInterface> query_default_interface() {
  auto route = find_default_route(AF_INET);
  if (!route) route = find_default_route(AF_INET6);
  if (!route) return std::nullopt;

  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(static_cast<unsigned>(route->ifindex), name)) return std::nullopt;
  DefaultInterface info;
  info.name = name;

  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  for (auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || info.name != i->ifa_name) continue;
    switch (i->ifa_addr->sa_family) {
      case AF_INET:
        info.ipv4.push_back(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
        break;
      case AF_INET6:
        info.ipv6.push_back(reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
        break;
      case AF_PACKET: {
        auto* ll = reinterpret_cast<sockaddr_ll*>(i->ifa_addr);
        if (ll->sll_halen == 6) {
          MacAddress m;
          std::memcpy(m.data(), ll->sll_addr, 6);
          if (m != MacAddress{}) info.mac = m;
        }
        break;
      }
      default:
        break;
    }
  }
  ::freeifaddrs(list);

  if (!route->gateway.empty()) {
    GatewayInfo gw;
    if (route->gateway.size() == 4) {
      in_addr a;
      std::memcpy(&a, route->gateway.data(), 4);
      gw.ipv4.push_back(a);
    } else if (route->gateway.size() == 16) {
      in6_addr a;
      std::memcpy(&a, route->gateway.data(), 16);
      gw.ipv6.push_back(a);
    }
    gw.mac = neighbour_mac(route->ifindex, route->gateway);
    info.gateway = gw;
  }
  return info;
}

std::string format_mac(const MacAddress& m) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::string format_ip(const in_addr& a) {
  char buf[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

std::string format_ip(const in6_addr& a) {
  char buf[INET6_ADDRSTRLEN];
  return ::inet_ntop(AF_INET6, &a, buf, sizeof buf) ? buf : "";
}

bool is_ipv6_link_local(const in6_addr& a) { return a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80; }

}  // namespace vl
