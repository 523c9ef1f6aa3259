#include "mtr/local_path.hpp"

#include "platform/rtnetlink.hpp"
#include "platform/sock_address.hpp"
#include "platform/unique_fd.hpp"

#include <linux/neighbour.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace vl::mtr {

namespace {

// How long the kernel may take over each part of an answer.
constexpr std::chrono::seconds kAnswerTimeout{1};

std::vector<std::uint8_t> address_bytes(const asio::ip::address& a) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  auto b = a.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

void add_attribute(std::vector<char>& msg, unsigned short type, const void* data, std::size_t len) {
  std::size_t at = NLMSG_ALIGN(msg.size());
  msg.resize(at + RTA_SPACE(len), 0);
  auto* rta = reinterpret_cast<rtattr*>(msg.data() + at);
  rta->rta_type = type;
  rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
  std::memcpy(RTA_DATA(rta), data, len);
  reinterpret_cast<nlmsghdr*>(msg.data())->nlmsg_len = static_cast<std::uint32_t>(msg.size());
}

unsigned interface_index(const TracerConfig& cfg) {
  if (cfg.interface_name) return ::if_nametoindex(cfg.interface_name->c_str());
  if (cfg.target.is_v6()) return static_cast<unsigned>(cfg.target.to_v6().scope_id());
  return 0;
}

struct NextHop {
  int ifindex = 0;
  std::vector<std::uint8_t> address;  // the gateway, or the target on a direct route
};

// The kernel's route to the target: the interface and the address it must resolve.
std::optional<NextHop> next_hop(const TracerConfig& cfg) {
  const auto dst = address_bytes(cfg.target);
  std::vector<char> req(NLMSG_SPACE(sizeof(rtmsg)), 0);
  auto* nh = reinterpret_cast<nlmsghdr*>(req.data());
  nh->nlmsg_len = static_cast<std::uint32_t>(req.size());
  nh->nlmsg_type = RTM_GETROUTE;
  nh->nlmsg_flags = NLM_F_REQUEST;
  nh->nlmsg_seq = 1;
  auto* rt = static_cast<rtmsg*>(NLMSG_DATA(nh));
  rt->rtm_family = static_cast<unsigned char>(cfg.target.is_v6() ? AF_INET6 : AF_INET);
  rt->rtm_dst_len = static_cast<unsigned char>(dst.size() * 8);
  add_attribute(req, RTA_DST, dst.data(), dst.size());
  if (unsigned oif = interface_index(cfg)) {
    std::uint32_t v = oif;
    add_attribute(req, RTA_OIF, &v, sizeof v);
  }
  std::optional<NextHop> hop;
  rtnetlink_ask(req.data(), req.size(), kAnswerTimeout, [&](const nlmsghdr* m) {
    if (m->nlmsg_type != RTM_NEWROUTE) return;
    auto* r = static_cast<const rtmsg*>(NLMSG_DATA(m));
    if (r->rtm_type != RTN_UNICAST) return;
    NextHop h;
    h.address = dst;
    for_each_attribute<rtmsg>(m, [&](const rtattr* a) {
      auto* d = static_cast<const std::uint8_t*>(RTA_DATA(a));
      auto dl = RTA_PAYLOAD(a);
      if (a->rta_type == RTA_OIF && dl >= 4) std::memcpy(&h.ifindex, d, 4);
      if (a->rta_type == RTA_GATEWAY && dl == dst.size()) h.address.assign(d, d + dl);
    });
    if (h.ifindex != 0) hop = std::move(h);
  });
  return hop;
}

// Whether the neighbour entry of `hop` has failed.
bool neighbour_failed(const NextHop& hop, bool v6) {
  auto req = rtnetlink_request<ndmsg>(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP);
  req.m.ndm_family = static_cast<unsigned char>(v6 ? AF_INET6 : AF_INET);
  req.m.ndm_ifindex = hop.ifindex;  // the kernel filters by it
  bool failed = false;
  rtnetlink_ask(&req, sizeof req, kAnswerTimeout, [&](const nlmsghdr* m) {
    if (m->nlmsg_type != RTM_NEWNEIGH) return;
    auto* n = static_cast<const ndmsg*>(NLMSG_DATA(m));
    if (n->ndm_ifindex != hop.ifindex || !(n->ndm_state & NUD_FAILED)) return;
    for_each_attribute<ndmsg>(m, [&](const rtattr* a) {
      if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == hop.address.size() &&
          std::memcmp(RTA_DATA(a), hop.address.data(), hop.address.size()) == 0)
        failed = true;
    });
  });
  return failed;
}

}  // namespace

std::optional<asio::ip::address> own_source(const TracerConfig& cfg) {
  UniqueFd fd(::socket(cfg.target.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  if (cfg.interface_name)
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, cfg.interface_name->data(),
                 static_cast<socklen_t>(cfg.interface_name->size()));
  socklen_t len = 0;
  auto dst = to_sockaddr(cfg.target, 9, &len);  // connecting a datagram socket sends nothing
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&dst), len) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t llen = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &llen) != 0) return std::nullopt;
  auto a = from_sockaddr(local);
  if (!a) return std::nullopt;
  return unscoped(*a);
}

std::optional<asio::ip::address> unresolved_first_hop(const TracerConfig& cfg) {
  auto hop = next_hop(cfg);
  if (!hop || !neighbour_failed(*hop, cfg.target.is_v6())) return std::nullopt;
  return own_source(cfg);
}

}  // namespace vl::mtr
