#include "platform/neighbours.hpp"

#include "lib/text.hpp"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace vl {

std::map<std::uint32_t, std::string> parse_proc_arp(std::string_view text) {
  // IP address  HW type  Flags  HW address  Mask  Device
  constexpr unsigned kComplete = 0x2;  // ATF_COM
  std::map<std::uint32_t, std::string> out;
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
    if (!(f & kComplete) || mac == "00:00:00:00:00:00" || mac.size() != 17) continue;
    out[ntohl(a.s_addr)] = ascii_lower(mac);
  }
  return out;
}

std::map<std::uint32_t, std::string> read_ipv4_neighbours() {
  std::ifstream in("/proc/net/arp");
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_proc_arp(ss.str());
}

}  // namespace vl
