#include "platform/net_interfaces.hpp"

#include "platform/rtnetlink.hpp"

#include <ifaddrs.h>
#include <sys/socket.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

namespace vl {

namespace {

unsigned prefix_of(const sockaddr* mask) {
  if (!mask) return 0;
  unsigned bits = 0;
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    p = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  for (std::size_t i = 0; i < n; ++i) bits += static_cast<unsigned>(std::popcount(p[i]));
  return bits;
}

// Interface index to the alias an administrator gave it, asked of the kernel over rtnetlink in
// the calling thread's own network namespace. Empty when the kernel cannot be asked.
std::map<int, std::string> read_aliases() {
  std::map<int, std::string> out;
  auto req = rtnetlink_request<ifinfomsg>(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
  req.m.ifi_family = AF_UNSPEC;
  rtnetlink_ask(&req, sizeof req, {}, [&](const nlmsghdr* nh) {
    if (nh->nlmsg_type != RTM_NEWLINK) return;
    auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(nh));
    for_each_attribute<ifinfomsg>(nh, [&](const rtattr* rta) {
      if (rta->rta_type != IFLA_IFALIAS) return;
      std::string alias(static_cast<const char*>(RTA_DATA(rta)), RTA_PAYLOAD(rta));
      while (!alias.empty() && alias.back() == '\0') alias.pop_back();
      out[ifi->ifi_index] = alias;
    });
  });
  return out;
}

}  // namespace

std::vector<CaptureInterface> enumerate_interfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) throw std::system_error(errno, std::system_category(), "getifaddrs");
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);

  std::vector<CaptureInterface> out;
  auto find = [&](const char* name) -> CaptureInterface* {
    for (auto& i : out)
      if (i.name == name) return &i;
    return nullptr;
  };
  auto aliases = read_aliases();
  // The link entries (AF_PACKET) come first, in index order; addresses follow.
  for (ifaddrs* a = raw; a; a = a->ifa_next) {
    if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    if (find(a->ifa_name)) continue;
    CaptureInterface rec;
    rec.name = a->ifa_name;
    rec.is_up = (a->ifa_flags & IFF_UP) != 0;
    rec.is_loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    rec.index = static_cast<unsigned>(ll->sll_ifindex);
    if (auto it = aliases.find(ll->sll_ifindex); it != aliases.end()) rec.description = it->second;
    if (ll->sll_halen == 6) {
      MacAddress m{};
      std::copy_n(ll->sll_addr, 6, m.begin());
      rec.mac = m;
    }
    out.push_back(std::move(rec));
  }
  for (ifaddrs* a = raw; a; a = a->ifa_next) {
    if (!a->ifa_name || !a->ifa_addr) continue;
    auto* rec = find(a->ifa_name);
    if (!rec) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
      rec->addresses.push_back({asio::ip::address_v4(b), prefix_of(a->ifa_netmask)});
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
      rec->addresses.push_back({asio::ip::address_v6(b), prefix_of(a->ifa_netmask)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.index < y.index; });
  return out;
}

}  // namespace vl
