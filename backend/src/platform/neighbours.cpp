#include "platform/neighbours.hpp"

#include "lib/text.hpp"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace vl {

namespace {

// Calls `entry(address, complete, mac)` for each line of /proc/net/arp; `mac` is "" when the
// entry is not complete or its hardware address is no six-byte MAC.
template <class F>
void each_arp_line(std::string_view text, F entry) {
  // IP address  HW type  Flags  HW address  Mask  Device
  constexpr unsigned kComplete = 0x2;  // ATF_COM
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string ip, hwtype, flags, mac;
    if (!(ls >> ip >> hwtype >> flags >> mac)) continue;
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) continue;
    unsigned f = 0;
    try {
      f = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
    } catch (...) {
      continue;
    }
    bool complete = (f & kComplete) != 0;
    if (!complete || mac == "00:00:00:00:00:00" || mac.size() != 17) mac.clear();
    entry(ntohl(a.s_addr), complete, ascii_lower(mac));
  }
}

std::string read_proc_arp() {
  // The table of the calling thread's network namespace (/proc/net follows the main thread's).
  std::ifstream in("/proc/thread-self/net/arp");
  if (!in) in.open("/proc/net/arp");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::map<std::uint32_t, std::string> parse_proc_arp(std::string_view text) {
  std::map<std::uint32_t, std::string> out;
  each_arp_line(text, [&](std::uint32_t a, bool, std::string mac) {
    if (!mac.empty()) out[a] = std::move(mac);
  });
  return out;
}

std::map<std::uint32_t, bool> parse_proc_arp_entries(std::string_view text) {
  std::map<std::uint32_t, bool> out;
  each_arp_line(text, [&](std::uint32_t a, bool complete, const std::string&) {
    out[a] = out[a] || complete;  // an address on two links: a complete entry wins
  });
  return out;
}

std::map<std::uint32_t, bool> read_ipv4_neighbour_entries() { return parse_proc_arp_entries(read_proc_arp()); }

std::map<std::uint32_t, std::string> read_ipv4_neighbours() { return parse_proc_arp(read_proc_arp()); }

}  // namespace vl
