// Facts about the interface that carries the default route: its name, MAC and addresses, and the
// default gateway with its MAC. Read from rtnetlink (routes, neighbours) and getifaddrs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace vl {

using MacAddress = std::array<std::uint8_t, 6>;

struct GatewayInfo {
  std::optional<MacAddress> mac;
  std::vector<in_addr> ipv4;
  std::vector<in6_addr> ipv6;
};

struct DefaultInterface {
  std::string name;                         // the system name, e.g. "eth0"
  std::optional<MacAddress> mac;
  std::vector<in_addr> ipv4;
  std::vector<in6_addr> ipv6;
  std::optional<GatewayInfo> gateway;
};

// The interface of the default route (IPv4 preferred, else IPv6) with its gateway; nullopt when
// there is no default route or the query fails.
std::optional<DefaultInterface> query_default_interface();

// "aa:bb:cc:dd:ee:ff", lower case.
std::string format_mac(const MacAddress& mac);
std::string format_ip(const in_addr& a);
std::string format_ip(const in6_addr& a);
bool is_ipv6_link_local(const in6_addr& a);

}  // namespace vl
