// The kernel's IPv4 neighbour (ARP) table and routes over rtnetlink, in place of `arp -a`.
#pragma once

#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl {

// One IPv4 neighbour entry as rtnetlink reports it.
struct NeighbourEntry {
  std::uint32_t address = 0;  // host order
  int ifindex = 0;
  std::uint16_t state = 0;  // NUD_* bits
  std::string mac;          // "0a:1b:2c:3d:4e:5f", or "" without a six-byte hardware address
  // How long ago the kernel last had proof that the neighbour answers (an ARP reply, or a
  // confirmation by TCP); nullopt when the kernel did not say.
  std::optional<std::chrono::milliseconds> confirmed_ago;
  bool resolving() const;  // still being resolved: no answer yet
  bool failed() const;     // resolution gave up
};

// Where the kernel would send a datagram to one IPv4 address.
struct RouteTo {
  enum Kind { Local, OnLink, Gateway, Other, None } kind = None;
  int error = 0;  // for None: ENETUNREACH, EHOSTUNREACH, ... (why the kernel has no route)
};

// The neighbour table and routes of the calling thread's network namespace, over one rtnetlink
// socket. Every call is one request and its answer; nothing is cached.
class RouteNetlink {
 public:
  // Throws std::system_error when no rtnetlink socket can be opened.
  RouteNetlink();

  std::vector<NeighbourEntry> ipv4_neighbours();
  // How many entries the IPv4 neighbour table holds, counted over the whole machine (the table
  // and its limits are shared by every namespace); nullopt when the kernel does not say.
  std::optional<std::size_t> ipv4_table_entries();
  RouteTo route_to(std::uint32_t address);
  // Removes the entry of `address` on `ifindex`; false when refused (it takes CAP_NET_ADMIN) or gone.
  bool remove_ipv4_neighbour(int ifindex, std::uint32_t address, int* error = nullptr);

 private:
  // Sends `request` and hands each answer message to `on_msg`; the kernel's error as errno (0: ok).
  template <class F>
  int exchange(void* request, std::size_t size, F on_msg);
  UniqueFd fd_;
  std::uint32_t seq_ = 0;
};

// The machine's IPv4 neighbour table limits (net.ipv4.neigh.default.gc_thresh1..3): above the
// second the kernel starts evicting entries; at the third it refuses new ones.
struct NeighbourLimits {
  std::size_t thresh1 = 128, thresh2 = 512, thresh3 = 1024;
};
NeighbourLimits read_neighbour_limits();

}  // namespace vl
