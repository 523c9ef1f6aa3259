#include "lan_discover/lan_discover.hpp"

#include "lib/command.hpp"
#include "lib/text.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vl::lan {

namespace {

constexpr const char* kMiddleDot = " \xC2\xB7 ";

std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

UniqueFd udp_socket_any_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  return fd;
}

void set_receive_timeout(int fd, std::chrono::milliseconds wait) {
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool send_to(int fd, std::span<const std::uint8_t> bytes, const char* ip, std::uint16_t port) {
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &d.sin_addr);
  return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&d), sizeof d) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace

Json LanRecord::to_json() const {
  Json j;
  j["source"] = source;
  j["name"] = name;
  j["address"] = address ? Json(*address) : Json(nullptr);
  j["details"] = details ? Json(*details) : Json(nullptr);
  return j;
}

std::optional<std::pair<std::string, std::size_t>> read_dns_name(std::span<const std::uint8_t> msg, std::size_t offset) {
  const std::size_t size = msg.size();
  if (offset >= size) return std::nullopt;
  std::size_t pos = offset;
  std::optional<std::size_t> end;
  std::string name;
  bool first_label = true;
  for (int step = 1;; ++step) {
    if (step > 128 || pos >= size) return std::nullopt;
    std::uint8_t b = msg[pos];
    if (b >= 192) {
      if (pos + 1 >= size) return std::nullopt;
      std::size_t target = static_cast<std::size_t>(b & 0x3F) << 8 | msg[pos + 1];
      if (target >= size) return std::nullopt;
      if (!end) end = pos + 2;
      pos = target;
      continue;
    }
    if (b == 0) {
      if (!end) end = pos + 1;
      return std::pair{name, *end};
    }
    // Any other byte is a length (64 to 191 too); the label must leave room for what follows.
    if (pos + 1 + b >= size) return std::nullopt;
    if (!first_label) name += '.';
    first_label = false;
    name += utf8_lossy(std::string_view(reinterpret_cast<const char*>(msg.data() + pos + 1), b));
    pos += 1 + b;
  }
}

std::vector<std::uint8_t> build_mdns_query(const std::string& service_type) {
  std::vector<std::uint8_t> q = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start <= service_type.size()) {
    auto dot = service_type.find('.', start);
    auto label = service_type.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!label.empty()) {
      q.push_back(static_cast<std::uint8_t>(label.size()));
      q.insert(q.end(), label.begin(), label.end());
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  q.insert(q.end(), {0, 0, 12, 0, 1});
  return q;
}

std::vector<LanRecord> read_mdns_answer(std::span<const std::uint8_t> d) {
  std::vector<LanRecord> out;
  if (d.size() < 12) return out;
  std::size_t pos = 12;
  for (unsigned i = 0, n = be16(d, 4); i < n; ++i) {
    auto q = read_dns_name(d, pos);
    if (!q) return {};
    pos = q->second + 4;
    if (pos > d.size()) return {};
  }
  const unsigned records = be16(d, 6) + be16(d, 8) + be16(d, 10);
  for (unsigned i = 0; i < records; ++i) {
    auto owner = read_dns_name(d, pos);
    if (!owner) break;
    std::size_t at = owner->second;
    if (at + 10 > d.size()) break;
    std::uint16_t type = be16(d, at);
    std::size_t len = be16(d, at + 8);
    std::size_t data = at + 10;
    if (data + len > d.size()) break;
    pos = data + len;
    if (type == 1 && len == 4) {
      char ip[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, d.data() + data, ip, sizeof ip);
      out.push_back({"mDNS", owner->first, std::string(ip), "A"});
    } else if (type == 12) {
      auto target = read_dns_name(d, data);
      if (target && !target->first.empty())
        out.push_back({"mDNS", target->first, std::nullopt, std::string("PTR") + kMiddleDot + owner->first});
    } else if (type == 33 && len >= 6) {
      std::optional<std::string> address;
      auto target = read_dns_name(d, data + 6);
      if (target && !target->first.empty()) address = target->first + ":" + std::to_string(be16(d, data + 4));
      out.push_back({"mDNS", owner->first, address, "SRV"});
    }
  }
  return out;
}

std::optional<LanRecord> read_ssdp_answer(std::string_view datagram, const std::string& sender_ip) {
  std::string text = utf8_lossy(datagram);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!lines[0].starts_with("HTTP/1.1") && !lines[0].starts_with("NOTIFY")) return std::nullopt;
  std::optional<std::string> st, usn, server, location;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    std::string key = trim_unicode(lines[i].substr(0, colon));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string value = trim_unicode(lines[i].substr(colon + 1));
    if (key == "ST" || key == "NT") st = value;
    else if (key == "USN") usn = value;
    else if (key == "SERVER") server = value;
    else if (key == "LOCATION") location = value;
  }
  if (!st && !usn && !server && !location) return std::nullopt;
  LanRecord r{"SSDP", server ? *server : st ? *st : usn ? *usn : sender_ip, location ? *location : sender_ip, std::nullopt};
  std::string details;
  if (st) details = "ST " + *st;
  if (usn) details += (details.empty() ? "" : kMiddleDot) + ("USN " + *usn);
  if (!details.empty()) r.details = details;
  return r;
}

void add_record(std::vector<LanRecord>& set, LanRecord r) {
  if (std::find(set.begin(), set.end(), r) == set.end()) set.push_back(std::move(r));
}

void sort_records(std::vector<LanRecord>& set) {
  std::stable_sort(set.begin(), set.end(), [](const LanRecord& a, const LanRecord& b) {
    return std::tie(a.source, a.name) < std::tie(b.source, b.name);
  });
}

DiscoveryResult run_lan_discovery(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  constexpr auto kWait = std::chrono::milliseconds(400);

  UniqueFd mdns = udp_socket_any_port();
  if (mdns) {
    ip_mreq join{};
    ::inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
    ::setsockopt(mdns.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    set_receive_timeout(mdns.get(), kWait);
    for (const char* type : kServiceTypes) send_to(mdns.get(), build_mdns_query(type), "224.0.0.251", 5353);
  }
  UniqueFd ssdp = udp_socket_any_port();
  if (ssdp) {
    int one = 1;
    ::setsockopt(ssdp.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    set_receive_timeout(ssdp.get(), kWait);
    static constexpr std::string_view search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
        "ST: ssdp:all\r\nUSER-AGENT: Vorlinde/1.0\r\n\r\n";
    if (!send_to(ssdp.get(), std::span(reinterpret_cast<const std::uint8_t*>(search.data()), search.size()),
                 "239.255.255.250", 1900))
      ssdp.reset();
  }
  if (!mdns && !ssdp) return {{}, "Could not open mDNS or SSDP sockets \xE2\x80\x94 the LAN may block multicast."};

  std::vector<LanRecord> set;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto wait = std::min(left, std::chrono::milliseconds(kWait));
    if (mdns) {
      set_receive_timeout(mdns.get(), wait);
      ssize_t n = ::recv(mdns.get(), buf.data(), buf.size(), 0);
      if (n > 0)
        for (auto& r : read_mdns_answer(std::span(buf).first(static_cast<std::size_t>(n)))) add_record(set, std::move(r));
    }
    if (ssdp) {
      set_receive_timeout(ssdp.get(), wait);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(ssdp.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0 && from.sin_family == AF_INET) {
        char ip[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        auto r = read_ssdp_answer(std::string_view(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n)), ip);
        if (r) add_record(set, std::move(*r));
      }
    }
  }
  sort_records(set);
  return {std::move(set), {}};
}

VL_COMMAND_ASYNC(lan_discover) {
  auto timeout = std::clamp<std::uint64_t>(inv.u64("timeoutMs"), 500, 15000);
  App& app = inv.app();
  auto result = co_await on_own_thread(app, [timeout] {
    return std::make_shared<DiscoveryResult>(run_lan_discovery(std::chrono::milliseconds(timeout)));
  });
  if (!result->error.empty()) co_return fail(result->error);
  Json rows = Json::array();
  for (const auto& r : result->records) rows.push_back(r.to_json());
  co_return ok(rows);
}

}  // namespace vl::lan
