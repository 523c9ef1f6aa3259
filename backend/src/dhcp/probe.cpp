#include "dhcp/probe.hpp"

#include "discovery/capture.hpp"
#include "lib/byte_reader.hpp"
#include "lib/command.hpp"
#include "platform/privilege.hpp"
#include "platform/privileged_socket.hpp"
#include "platform/random.hpp"
#include "platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vl::dhcp {

namespace {

constexpr std::uint8_t kCookie[] = {0x63, 0x82, 0x53, 0x63};

std::string dotted(std::span<const std::uint8_t> four) {
  return std::to_string(four[0]) + "." + std::to_string(four[1]) + "." + std::to_string(four[2]) + "." +
         std::to_string(four[3]);
}

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

Json Offer::to_json() const {
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json j;
  j["serverIp"] = server_ip;
  j["offeredIp"] = opt(offered_ip);
  j["subnet"] = opt(subnet);
  j["router"] = opt(router);
  j["dns"] = dns;
  j["leaseSecs"] = opt(lease_secs);
  return j;
}

std::vector<std::uint8_t> build_discover(std::uint32_t xid, const MacAddress& chaddr) {
  std::vector<std::uint8_t> p(254, 0);
  p[0] = 1;  // BOOTREQUEST
  p[1] = 1;  // Ethernet
  p[2] = 6;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(xid >> (24 - 8 * i));
  p[10] = 0x80;  // answers are to be broadcast
  std::copy(chaddr.begin(), chaddr.end(), p.begin() + 28);
  std::copy(std::begin(kCookie), std::end(kCookie), p.begin() + 236);
  const std::uint8_t options[] = {53, 1, 1,                  // DHCPDISCOVER
                                  55, 4, 1, 3, 6, 51,        // subnet, router, DNS, lease time
                                  57, 2, 0x05, 0xDC,         // maximum message size 1500
                                  255};
  std::copy(std::begin(options), std::end(options), p.begin() + 240);
  return p;
}

std::optional<Offer> parse_offer(std::span<const std::uint8_t> d, std::uint32_t xid, const std::string& sender) {
  if (d.size() < 8) return std::nullopt;
  if (ByteReader(d.subspan(4, 4)).u32() != xid) return std::nullopt;
  if (d.size() < 240 || d[0] != 2 || !std::equal(std::begin(kCookie), std::end(kCookie), d.begin() + 236))
    return std::nullopt;

  Offer o;
  std::optional<std::uint8_t> type;
  std::optional<std::string> server_id;
  ByteReader r(d.subspan(240));
  while (r.remaining() > 0) {
    std::uint8_t code = r.u8();
    if (code == 0) continue;
    if (code == 255) break;
    std::size_t len = r.u8();
    auto v = r.bytes(len);
    if (!r.ok()) break;  // runs past the datagram: what was read so far counts
    switch (code) {
      case 1:
        if (len == 4) o.subnet = dotted(v);
        break;
      case 3:
        if (len >= 4) o.router = dotted(v.first(4));
        break;
      case 6:
        if (len >= 4)
          for (std::size_t i = 0; i + 4 <= len; i += 4) o.dns.push_back(dotted(v.subspan(i, 4)));
        break;
      case 51:
        if (len == 4) o.lease_secs = ByteReader(v).u32();
        break;
      case 53:
        if (len == 1) type = v[0];
        break;
      case 54:
        if (len == 4) server_id = dotted(v);
        break;
      default:
        break;
    }
  }
  if (type != 2) return std::nullopt;
  o.server_ip = server_id.value_or(sender);
  auto yiaddr = d.subspan(16, 4);
  if (std::any_of(yiaddr.begin(), yiaddr.end(), [](std::uint8_t b) { return b != 0; })) o.offered_ip = dotted(yiaddr);
  return o;
}

std::optional<ClientInterface> choose_client_interface() {
  try {
    for (const auto& i : enumerate_capture_interfaces())
      if (i.is_up && !i.is_loopback && i.mac) return ClientInterface{i.name, *i.mac};
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

ProbeResult run_dhcp_probe(std::chrono::milliseconds timeout) {
  ProbeResult result;
  // Offers are broadcast to the client port, so only a socket on port 68 can hear them; a probe
  // bound anywhere else would always come back empty. The port is shared with a DHCP client of
  // the system, which also receives every broadcast. The socket is bound to the interface whose
  // address the request carries; an ordinary user gets it from the capability helper.
  auto client = choose_client_interface();
  if (!client) return {{}, "No network interface is up to send a DHCP discovery on"};
  UniqueFd fd;
  try {
    fd = open_dhcp_client_socket(client->name);
  } catch (const PrivilegedSocketError& e) {
    int err = e.code().value();
    std::string hint = needs_privilege(err)
                           ? " (the DHCP client port 68 is a privileged port: an ordinary user gets it from the capability helper)"
                           : " (the DHCP client port 68 is needed to receive offers)";
    return {{}, "Could not bind a UDP socket: " + std::string(e.what()) + hint};
  }

  auto xid = random_value<std::uint32_t>();
  auto packet = build_discover(xid, client->mac);
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(67);
  dest.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  if (::sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
    return {{}, "Could not broadcast DHCPDISCOVER: " + errno_text(errno)};

  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> buf(1500);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return {{}, errno_text(errno)};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return {{}, errno_text(errno)};
    }
    char sender[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    auto offer = parse_offer(std::span(buf).first(static_cast<std::size_t>(n)), xid, sender);
    if (!offer) continue;
    bool seen = std::any_of(result.offers.begin(), result.offers.end(),
                            [&](const Offer& o) { return o.server_ip == offer->server_ip; });
    if (!seen) result.offers.push_back(std::move(*offer));
  }
  return result;
}

VL_COMMAND_ASYNC(dhcp_probe) {
  auto timeout = std::clamp<std::uint64_t>(inv.u64("timeoutMs"), 500, 15000);
  App& app = inv.app();
  auto result = co_await on_own_thread(app, [timeout] {
    return std::make_shared<ProbeResult>(run_dhcp_probe(std::chrono::milliseconds(timeout)));
  });
  if (!result->error.empty()) co_return fail(result->error);
  Json rows = Json::array();
  for (const auto& o : result->offers) rows.push_back(o.to_json());
  co_return ok(rows);
}

}  // namespace vl::dhcp
