#include "stun/stun.hpp"

#include "lib/command.hpp"
#include "platform/address_lookup.hpp"
#include "platform/random.hpp"
#include "platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace vl::stun {
namespace {

constexpr std::uint32_t kMagic = 0x2112A442;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

struct Row {
  std::string label, host;
  std::vector<double> samples;
  std::optional<sockaddr_storage> mapped;
  std::uint32_t count = 0;
};

std::string label_of(const std::string& entry) {
  auto colon = entry.rfind(':');
  return colon == std::string::npos ? entry : entry.substr(0, colon);
}

Json unreachable_result(const std::string& entry) {
  return Json{{"label", label_of(entry)}, {"host", entry},        {"reachable", false},
              {"rttAvgMs", nullptr},      {"rttBestMs", nullptr}, {"rttWorstMs", nullptr},
              {"jitterMs", nullptr},      {"lossPct", 100.0},     {"mappedAddr", nullptr}};
}

// host:port through the system resolver; an IPv6 host sits in brackets.
std::optional<sockaddr_storage> resolve(const std::string& entry, socklen_t* len) {
  auto colon = entry.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = entry.substr(0, colon), port = entry.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos) return std::nullopt;
  // A decimal port of 16 bits: the resolver would wrap 99999 around to another port, or take a
  // service name.
  std::string_view digits = port;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  unsigned long number = 0;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535) return std::nullopt;
  }
  port = std::to_string(number);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  auto found = look_up_addresses(host, port, hints);
  if (!found.ok() || found.addresses.empty()) return std::nullopt;
  *len = found.addresses.front().len;
  return found.addresses.front().addr;
}

// The sockets of one probe: one per address family, shared by all the server threads, so that
// every server of a family sees the same source address and port and their mappings can be
// compared (a socket per server would make a machine with no NAT at all look symmetric). A reader
// thread per socket hands each datagram to the request whose transaction id it carries.
class Exchange {
 public:
  Exchange() : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Exchange() {
    std::uint64_t one = 1;
    if (stop_) (void)!::write(stop_.get(), &one, sizeof one);
    for (auto& [family, channel] : channels_)
      if (channel.reader.joinable()) channel.reader.join();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Opens the family's socket on first use (bound to the unspecified address, port 0); false
  // when it cannot be opened or bound.
  bool open(int family) {
    std::lock_guard lock(mu_);
    auto found = channels_.find(family);
    if (found != channels_.end()) return found->second.fd.get() >= 0;
    Channel& channel = channels_[family];
    if (!stop_) return false;
    UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    sockaddr_storage local{};
    local.ss_family = static_cast<sa_family_t>(family);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local),
               family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)) != 0)
      return false;
    channel.fd = std::move(fd);
    channel.reader = std::thread([this, sock = channel.fd.get()] { read(sock); });
    return true;
  }

  // Sends `request` to `server` from the family's socket and waits up to `limit` for the
  // datagram that carries `id`; nothing on a send failure or time-out.
  std::optional<std::vector<std::uint8_t>> ask(const sockaddr_storage& server, socklen_t len,
                                               std::span<const std::uint8_t> request, const TransactionId& id,
                                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    int fd = channels_.at(server.ss_family).fd.get();
    auto placed = waiting_.try_emplace(id);
    if (!placed.second) return std::nullopt;
    auto slot = placed.first;  // a plain variable: clang 14 cannot capture a structured binding
    lock.unlock();
    bool sent = ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server), len) ==
                static_cast<ssize_t>(request.size());
    lock.lock();
    if (sent) cv_.wait_for(lock, limit, [&] { return slot->second.has_value(); });
    auto answer = std::move(slot->second);
    waiting_.erase(slot);
    return answer;
  }

 private:
  struct Channel {
    UniqueFd fd;
    std::thread reader;
  };

  void read(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
      std::uint8_t buf[512];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 20) continue;
      TransactionId id;
      std::memcpy(id.data(), buf + 8, id.size());
      std::lock_guard lock(mu_);
      auto slot = waiting_.find(id);
      if (slot == waiting_.end() || slot->second) continue;
      slot->second.emplace(buf, buf + n);
      cv_.notify_all();
    }
  }

  UniqueFd stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Channel> channels_;
  std::map<TransactionId, std::optional<std::vector<std::uint8_t>>> waiting_;
};

Json stun_probe_server(Exchange& exchange, const std::string& entry, std::uint32_t count) {
  socklen_t len = 0;
  auto server = resolve(entry, &len);
  if (!server || !exchange.open(server->ss_family)) return unreachable_result(entry);

  std::vector<double> samples;
  std::optional<sockaddr_storage> mapped;
  int since_answer = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    TransactionId id;
    random_bytes(id);
    auto req = binding_request(id);
    auto sent_at = std::chrono::steady_clock::now();
    ++since_answer;
    if (auto answer = exchange.ask(*server, len, req, id, std::chrono::milliseconds(400))) {
      if (auto addr = parse_binding_response(*answer, id)) {
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent_at).count());
        if (!mapped) mapped = addr;
        since_answer = 0;
      }
    }
    if (since_answer > 2 && samples.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  if (samples.empty()) return unreachable_result(entry);
  double sum = 0, best = samples[0], worst = samples[0];
  for (double s : samples) {
    sum += s;
    best = std::min(best, s);
    worst = std::max(worst, s);
  }
  auto n = static_cast<double>(samples.size());
  return Json{{"label", label_of(entry)},
              {"host", entry},
              {"reachable", true},
              {"rttAvgMs", sum / n},
              {"rttBestMs", best},
              {"rttWorstMs", worst},
              {"jitterMs", samples.size() >= 2 ? Json(stun_jitter(samples) / (n - 1)) : Json(nullptr)},
              {"lossPct", (static_cast<double>(count) - n) / static_cast<double>(count) * 100.0},
              {"mappedAddr", address_text(*mapped)}};
}

}  // namespace

std::array<std::uint8_t, 20> binding_request(const TransactionId& id) {
  std::array<std::uint8_t, 20> m{};
  const std::uint8_t head[8] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::memcpy(m.data(), head, sizeof head);
  std::memcpy(m.data() + 8, id.data(), id.size());
  return m;
}

std::optional<sockaddr_storage> parse_binding_response(std::span<const std::uint8_t> d, const TransactionId& id) {
  if (d.size() < 20 || d[0] != 0x01 || d[1] != 0x01) return std::nullopt;
  if (be16(&d[4]) != (kMagic >> 16) || be16(&d[6]) != (kMagic & 0xFFFF)) return std::nullopt;
  if (!std::equal(id.begin(), id.end(), d.begin() + 8)) return std::nullopt;
  std::size_t end = std::min<std::size_t>(d.size(), 20 + be16(&d[2]));
  if (end <= 23) return std::nullopt;
  std::optional<sockaddr_storage> found;
  std::size_t pos = 20;
  while (pos + 4 <= end) {
    std::uint16_t type = be16(&d[pos]), len = be16(&d[pos + 2]);
    std::size_t v = pos + 4;
    if (v + len > d.size()) break;
    bool is_xor = type == 0x0020, is_plain = type == 0x0001 && !found;
    if ((is_xor || is_plain) && len >= 4) {
      std::uint8_t family = d[v + 1];
      std::uint16_t port = be16(&d[v + 2]);
      if (is_xor) port ^= 0x2112;
      sockaddr_storage ss{};
      bool ok = false;
      if (family == 0x01 && len >= 8) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        std::uint8_t a[4];
        for (int i = 0; i < 4; ++i) a[i] = d[v + 4 + i] ^ (is_xor ? static_cast<std::uint8_t>(kMagic >> (24 - 8 * i)) : 0);
        std::memcpy(&sin->sin_addr, a, 4);
        ok = true;
      } else if (family == 0x02 && len >= 20) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        std::uint8_t a[16];
        for (int i = 0; i < 16; ++i) {
          std::uint8_t mask = 0;
          if (is_xor) mask = i < 4 ? static_cast<std::uint8_t>(kMagic >> (24 - 8 * i)) : id[static_cast<std::size_t>(i - 4)];
          a[i] = d[v + 4 + static_cast<std::size_t>(i)] ^ mask;
        }
        std::memcpy(&sin6->sin6_addr, a, 16);
        ok = true;
      }
      if (ok) {
        found = ss;
        if (is_xor) break;
      }
    }
    pos = v + ((len + 3u) & ~3u);
  }
  return found;
}

std::string address_text(const sockaddr_storage& addr) {
  char buf[INET6_ADDRSTRLEN];
  if (addr.ss_family == AF_INET) {
    auto* sin = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(sin->sin_port));
  }
  auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&addr);
  ::inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]:" + std::to_string(ntohs(sin6->sin6_port));
}

double stun_jitter(const std::vector<double>& samples) {
  double sum = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) sum += std::fabs(samples[i] - samples[i - 1]);
  return sum;
}

std::string nat_verdict(const std::vector<Json>& rows) {
  bool any_reachable = false;
  // The mappings of each family came from one socket; those of different families never match.
  std::vector<std::string> mapped[2];
  for (const auto& r : rows) {
    any_reachable |= r["reachable"].get<bool>();
    if (!r["mappedAddr"].is_string()) continue;
    const std::string& m = r["mappedAddr"].get_ref<const std::string&>();
    mapped[!m.empty() && m.front() == '['].push_back(m);
  }
  if (!any_reachable) return "blocked";
  bool compared = false;
  for (const auto& family : mapped) {
    if (family.size() < 2) continue;
    compared = true;
    if (!std::all_of(family.begin(), family.end(), [&](const std::string& m) { return m == family[0]; }))
      return "symmetric";
  }
  return compared ? "cone" : "unknown";
}

Json stun_probe_all(const std::vector<std::string>& servers, std::uint32_t count, std::string* error) {
  if (servers.empty()) {
    *error = "No STUN servers provided";
    return nullptr;
  }
  // Each server gets a thread, a resolution and up to 50 datagrams.
  if (servers.size() > kMaxServers) {
    *error = "Too many STUN servers (" + std::to_string(servers.size()) + "). Limit to " +
             std::to_string(kMaxServers) + ".";
    return nullptr;
  }
  std::vector<Json> rows(servers.size());
  {
    Exchange exchange;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < servers.size(); ++i)
      threads.emplace_back([&, i] { rows[i] = stun_probe_server(exchange, servers[i], count); });
    for (auto& t : threads) t.join();
  }

  std::string nat = nat_verdict(rows);
  return Json{{"servers", rows}, {"nat", nat}};
}

VL_COMMAND_WAITS(vc_stun_probe) {
  auto servers = inv.text_list("servers", TextUse::Host);
  auto count = std::clamp<std::uint32_t>(inv.u32("count"), 1, 50);
  std::string err;
  Json result = stun_probe_all(servers, count, &err);
  if (result.is_null()) return fail(err);
  return ok(std::move(result));
}

}  // namespace vl::stun
