#include "health/probes.hpp"

#include "platform/address_lookup.hpp"
#include "platform/unique_fd.hpp"
#include "tlscheck/tls_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vl {

namespace {

using Clock = std::chrono::steady_clock;

// The first address of host:port through the system resolver.
bool resolve_first(const std::string& host, std::uint16_t port, sockaddr_storage* out, socklen_t* len) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  auto found = look_up_addresses(host, std::to_string(port), hints);
  if (!found.ok() || found.addresses.empty()) return false;
  *out = found.addresses.front().addr;
  *len = found.addresses.front().len;
  return true;
}

// A blocking-style connect with a limit: non-blocking connect, then poll for writability.
UniqueFd connect_with_limit(const sockaddr_storage& addr, socklen_t len, std::chrono::milliseconds limit) {
  UniqueFd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len);
  if (rc != 0 && errno != EINPROGRESS) return {};
  if (rc != 0) {
    pollfd p{fd.get(), POLLOUT, 0};
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return {};
      rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return {};
      break;
    }
    int err = 0;
    socklen_t el = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) return {};
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

double elapsed_ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::optional<double> tcp_connect_latency(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds limit) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (!resolve_first(host, port, &addr, &len)) return std::nullopt;
  auto start = Clock::now();
  UniqueFd fd = connect_with_limit(addr, len, limit);
  auto end = Clock::now();
  if (!fd) return std::nullopt;
  return elapsed_ms(start, end);
}

std::optional<AnchorResult> probe_public_anchors(const HealthSettings& settings,
                                                 std::promise<std::optional<std::string>> handoff,
                                                 std::chrono::milliseconds limit) {
  // The per-anchor threads are not joined: they deliver into shared state that outlives this
  // routine if need be, and each ends within its connect limit.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::optional<double>> results;
    std::size_t pending = 0;
  };
  auto shared = std::make_shared<Shared>();
  const auto& anchors = settings.anchors;
  shared->results.resize(anchors.size());
  shared->pending = anchors.size();
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    auto deliver = [shared, i](std::optional<double> r) {
      std::lock_guard lock(shared->mu);
      shared->results[i] = r;
      --shared->pending;
      shared->cv.notify_all();
    };
    try {
      std::thread([deliver, host = anchors[i].text, port = anchors[i].port, limit] {
        std::optional<double> r;
        try {
          r = tcp_connect_latency(host, port, limit);
        } catch (...) {
        }
        deliver(r);
      }).detach();
    } catch (...) {
      deliver(std::nullopt);  // a thread that cannot start counts as no answer
    }
  }
  std::vector<std::optional<double>> results;
  {
    std::unique_lock lock(shared->mu);
    shared->cv.wait(lock, [&] { return shared->pending == 0; });
    results = shared->results;
  }
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i]) {
      chosen = i;
      break;
    }
  if (!chosen) {
    handoff.set_value(std::nullopt);
    return std::nullopt;
  }
  const auto& anchor = anchors[*chosen];
  double best = *results[*chosen];
  for (int k = 0; k < 2; ++k)
    if (auto again = tcp_connect_latency(anchor.text, anchor.port, std::chrono::seconds(1)))
      best = std::min(best, *again);
  handoff.set_value(anchor.text);
  return AnchorResult{anchor.text, anchor.family, best};
}

DnsProbeResult probe_dns(const HealthSettings& settings) {
  auto start = Clock::now();
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> answer;
  };
  auto shared = std::make_shared<Shared>();
  try {
    // Not joined: a resolver that hangs must not hold the check beyond the wait below.
    std::thread([shared, host = settings.web_host, port = settings.web_port] {
      sockaddr_storage addr{};
      socklen_t len = 0;
      bool ok = false;
      try {
        ok = resolve_first(host, port, &addr, &len);
      } catch (...) {
      }
      std::lock_guard lock(shared->mu);
      shared->answer = ok;
      shared->cv.notify_all();
    }).detach();
  } catch (...) {
    return {};
  }
  std::unique_lock lock(shared->mu);
  bool arrived = shared->cv.wait_for(lock, std::chrono::seconds(3), [&] { return shared->answer.has_value(); });
  if (arrived && *shared->answer) return {true, elapsed_ms(start)};
  return {};
}

HttpTiming probe_https_timing(const HealthSettings& settings) {
  HttpTiming t;
  auto t0 = Clock::now();
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (!resolve_first(settings.web_host, settings.web_port, &addr, &len)) return t;
  t.dns_ms = elapsed_ms(t0);

  auto t1 = Clock::now();
  UniqueFd fd = connect_with_limit(addr, len, std::chrono::seconds(2));
  if (!fd) return t;
  t.connect_ms = elapsed_ms(t1);
  tls::set_io_timeouts(fd.get(), std::chrono::seconds(2));

  std::string error;
  auto client = tls::TlsClient::create({}, &error);  // certificate and host-name verification on
  if (!client) return t;
  auto t2 = Clock::now();
  auto conn = client->handshake(std::move(fd), settings.web_host, &error);
  if (!conn) return t;
  t.tls_ms = elapsed_ms(t2);

  std::string request = "GET / HTTP/1.1\r\nHost: " + settings.web_host +
                        "\r\nUser-Agent: Network-KVEL\r\nConnection: close\r\n\r\n";
  auto t3 = Clock::now();
  char byte;
  std::size_t got = 0;
  if (!conn->write_all(request, &error) || !conn->read_some(&byte, 1, &got, &error)) return t;
  t.ttfb_ms = elapsed_ms(t3);
  return t;
}

std::optional<double> probe_gateway_latency(const std::string& gateway) {
  in6_addr a6;
  if (::inet_pton(AF_INET6, gateway.c_str(), &a6) == 1 && a6.s6_addr[0] == 0xFE && (a6.s6_addr[1] & 0xC0) == 0x80)
    return std::nullopt;
  if (auto r = tcp_connect_latency(gateway, 443, std::chrono::milliseconds(800))) return r;
  return tcp_connect_latency(gateway, 80, std::chrono::milliseconds(800));
}

}  // namespace vl
