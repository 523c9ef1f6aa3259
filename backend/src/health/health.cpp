// The one-click network health check: five probe threads plus the default-interface facts,
// answered as one report.
#include "health/link.hpp"
#include "health/probes.hpp"
#include "lib/command.hpp"
#include "platform/netinfo.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace vl {

namespace {

std::atomic<bool> HEALTH_CHECK_RUNNING{false};

Json ms_or_null(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}
template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A thread whose body's result is taken after join; an exception or a failed start counts as the
// nothing-value.
template <class T>
class ProbeThread {
 public:
  template <class Fn>
  explicit ProbeThread(Fn fn) {
    try {
      thread_ = std::thread([this, fn = std::move(fn)]() mutable {
        try {
          result_ = fn();
        } catch (...) {
          result_ = T{};
        }
      });
    } catch (...) {
      result_ = T{};
    }
  }
  ~ProbeThread() {
    if (thread_.joinable()) thread_.join();
  }
  T take() {
    if (thread_.joinable()) thread_.join();
    return std::move(result_);
  }

 private:
  T result_{};
  std::thread thread_;
};

// Asks the kernel to resolve the gateway's MAC (a datagram towards it) when the neighbour table
// does not hold it yet, then reads the table again.
void fill_gateway_mac(DefaultInterface& iface) {
  if (!iface.gateway || iface.gateway->mac) return;
  auto& gw = *iface.gateway;
  int fd = -1;
  if (!gw.ipv4.empty()) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9);
    sa.sin_addr = gw.ipv4.front();
    if (fd >= 0) ::sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else if (!gw.ipv6.empty()) {
    fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(9);
    sa.sin6_addr = gw.ipv6.front();
    if (fd >= 0) ::sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (fd >= 0) ::close(fd);
  for (int i = 0; i < 6 && !gw.mac; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto again = query_default_interface(); again && again->gateway) gw.mac = again->gateway->mac;
  }
}

Json run_health_check(const HealthSettings& settings) {
  std::promise<std::optional<std::string>> handoff;
  auto anchor_future = handoff.get_future();

  ProbeThread<std::optional<AnchorResult>> anchor_thread(
      [&settings, h = std::move(handoff)]() mutable {
        return probe_public_anchors(settings, std::move(h), std::chrono::seconds(2));
      });
  ProbeThread<std::optional<std::uint32_t>> pmtu_thread(
      [f = std::move(anchor_future)]() mutable { return pmtu_probe_thread(std::move(f)); });
  ProbeThread<LinkFacts> link_thread([] { return adapter_link_info(); });
  ProbeThread<DnsProbeResult> dns_thread([&settings] { return probe_dns(settings); });
  ProbeThread<HttpTiming> http_thread([&settings] { return probe_https_timing(settings); });

  Json iface_name = nullptr, local_ip = nullptr, mac = nullptr, gateway = nullptr, gateway_mac = nullptr,
       gateway_latency = nullptr;
  if (auto iface = query_default_interface()) {
    fill_gateway_mac(*iface);
    iface_name = iface->name;
    if (!iface->ipv4.empty()) {
      local_ip = format_ip(iface->ipv4.front());
    } else {
      for (const auto& a : iface->ipv6)
        if (!is_ipv6_link_local(a)) {
          local_ip = format_ip(a);
          break;
        }
    }
    if (iface->mac) mac = format_mac(*iface->mac);
    if (iface->gateway) {
      if (!iface->gateway->ipv4.empty())
        gateway = format_ip(iface->gateway->ipv4.front());
      else if (!iface->gateway->ipv6.empty())
        gateway = format_ip(iface->gateway->ipv6.front());
      if (iface->gateway->mac) gateway_mac = format_mac(*iface->gateway->mac);
    }
    if (gateway.is_string()) gateway_latency = ms_or_null(probe_gateway_latency(gateway.get<std::string>()));
  }

  auto anchor = anchor_thread.take();
  auto dns = dns_thread.take();
  auto http = http_thread.take();
  auto link = link_thread.take();
  auto pmtu = pmtu_thread.take();

  Json r = Json::object();
  r["online"] = anchor.has_value();
  r["latencyMs"] = anchor ? ms_or_null(anchor->latency_ms) : Json(nullptr);
  r["publicAnchor"] = anchor ? Json(anchor->anchor) : Json(nullptr);
  r["publicAnchorFamily"] = anchor ? Json(anchor->family == AnchorFamily::Ipv4 ? "ipv4" : "ipv6") : Json(nullptr);
  r["dnsOk"] = dns.ok;
  r["dnsMs"] = dns.ok ? ms_or_null(dns.ms) : Json(nullptr);
  r["interface"] = iface_name;
  r["wireless"] = opt_json(link.wireless);
  r["localIp"] = local_ip;
  r["mac"] = mac;
  r["gateway"] = gateway;
  r["gatewayMac"] = gateway_mac;
  r["gatewayLatencyMs"] = gateway_latency;
  const auto& w = link.wifi;
  r["wifiSsid"] = opt_json(w.ssid);
  r["wifiRssi"] = opt_json(w.rssi);
  r["wifiNoise"] = opt_json(w.noise);
  r["wifiChannel"] = opt_json(w.channel);
  r["wifiPhy"] = opt_json(w.radio_type);
  r["wifiRate"] = ms_or_null(w.rate);
  r["wifiSignalPct"] = w.signal_pct ? Json(static_cast<unsigned>(*w.signal_pct)) : Json(nullptr);
  r["wifiRssiEstimated"] = w.signal_pct.has_value();
  r["linkSpeed"] = opt_json(link.link_speed);
  r["linkDuplex"] = opt_json(link.link_duplex);
  r["linkStatus"] = opt_json(link.link_status);
  r["inputErrors"] = opt_json(link.input_errors);
  r["outputErrors"] = opt_json(link.output_errors);
  r["collisions"] = opt_json(link.collisions);
  r["pmtu"] = opt_json(pmtu);
  r["httpDnsMs"] = ms_or_null(http.dns_ms);
  r["httpConnectMs"] = ms_or_null(http.connect_ms);
  r["httpTlsMs"] = ms_or_null(http.tls_ms);
  r["httpTtfbMs"] = ms_or_null(http.ttfb_ms);
  return r;
}

// Releases the one-run-at-a-time flag on every way out.
struct RunningGuard {
  ~RunningGuard() { HEALTH_CHECK_RUNNING.exchange(false); }
};

}  // namespace

VL_COMMAND_WAITS(health_check) {
  bool expected = false;
  if (!HEALTH_CHECK_RUNNING.compare_exchange_strong(expected, true)) return fail("A health check is already running.");
  RunningGuard guard;
  return ok(run_health_check(health_settings()));
}

}  // namespace vl
