// The kernel's IPv4 neighbour (ARP) table, in place of `arp -a`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vl {

// Address (host order) to MAC text "0a:1b:2c:3d:4e:5f", complete entries only: an entry still
// being resolved, or one that failed, carries no usable MAC and is left out.
std::map<std::uint32_t, std::string> read_ipv4_neighbours();
// The same from the text of /proc/net/arp (for tests).
std::map<std::uint32_t, std::string> parse_proc_arp(std::string_view text);

// Every entry of the table, also those still being resolved or failed: address (host order) to
// whether the entry is complete (the address answered ARP). The kernel keeps entries only for
// next hops on a directly attached link, so an entry of either kind says the address is on-link.
std::map<std::uint32_t, bool> read_ipv4_neighbour_entries();
std::map<std::uint32_t, bool> parse_proc_arp_entries(std::string_view text);

}  // namespace vl
