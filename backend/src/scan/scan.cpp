#include "scan/scan.hpp"

#include "lib/command.hpp"
#include "lib/idna.hpp"
#include "lib/text.hpp"
#include "platform/connect_probe.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>

namespace vl::scan {

namespace {


// An optional "+" then decimal digits that fit 32 bits.
std::optional<std::uint32_t> parse_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_port(std::uint32_t p) { return p >= 1 && p <= 65535; }

// The text without Unicode white space at either end. ASCII blanks are cut in place; only a text
// that then begins or ends with a longer character goes through trim_unicode, into `store`.
std::string_view trim_blanks(std::string_view s, std::string& store) {
  s = trim_space(s);
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
    store = trim_unicode(s);
    return store;
  }
  return s;
}

}  // namespace

namespace {

// The ports named so far, as ranges. Each range is recorded as a pair of bounds, so a spec costs
// time in its length, not in the ports its ranges span; the ranges are sorted and merged when
// the list has doubled, which keeps it short however often the same ports are named.
class PortRanges {
 public:
  void add(std::uint32_t lo, std::uint32_t hi) {
    ranges_.emplace_back(lo, hi);
    if (ranges_.size() >= 2 * merged_ + 1024) merge();
  }
  // The distinct ports named.
  std::size_t count() {
    merge();
    std::size_t n = 0;
    for (auto [lo, hi] : ranges_) n += hi - lo + 1;
    return n;
  }
  // Ascending, without repeats.
  std::vector<std::uint16_t> ports() {
    merge();
    std::vector<std::uint16_t> out;
    for (auto [lo, hi] : ranges_)
      for (std::uint32_t p = lo; p <= hi; ++p) out.push_back(static_cast<std::uint16_t>(p));
    return out;
  }

 private:
  void merge() {
    std::sort(ranges_.begin(), ranges_.end());
    std::size_t kept = 0;
    for (auto r : ranges_) {
      if (kept > 0 && r.first <= ranges_[kept - 1].second + 1)
        ranges_[kept - 1].second = std::max(ranges_[kept - 1].second, r.second);
      else
        ranges_[kept++] = r;
    }
    ranges_.resize(kept);
    merged_ = kept;
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
  std::size_t merged_ = 0;
};

std::string too_many_ports(std::size_t count) {
  return "Too many ports (" + std::to_string(count) + "). Limit a scan to " + std::to_string(kMaxScanPorts) +
         " ports.";
}

}  // namespace

std::variant<std::vector<std::uint16_t>, std::string> parse_ports_spec(std::string_view spec) {
  if (spec.size() > kMaxPortsSpecBytes)
    return "Port list too long. Limit a scan to " + std::to_string(kMaxScanPorts) + " ports.";
  PortRanges ranges;
  bool any = false;
  std::size_t start = 0;
  std::string piece_store, lo_store, hi_store;
  while (start <= spec.size()) {
    std::size_t comma = spec.find(',', start);
    if (comma == std::string_view::npos) comma = spec.size();
    std::string_view piece = trim_blanks(spec.substr(start, comma - start), piece_store);
    start = comma + 1;
    if (piece.empty()) continue;
    auto text = [&] { return std::string(piece); };
    if (auto dash = piece.find('-'); dash != std::string_view::npos) {
      auto lo = parse_number(trim_blanks(piece.substr(0, dash), lo_store));
      auto hi = parse_number(trim_blanks(piece.substr(dash + 1), hi_store));
      if (!lo || !hi) return "Invalid port range: " + text();
      if (!valid_port(*lo) || !valid_port(*hi)) return "Ports must be 1\u2013" "65535: " + text();
      if (*lo > *hi) return "Range start > end: " + text();
      ranges.add(*lo, *hi);
    } else {
      auto p = parse_number(piece);
      if (!p) return "Invalid port: " + text();
      if (!valid_port(*p)) return "Ports must be 1\u2013" "65535: " + text();
      ranges.add(*p, *p);
    }
    any = true;
  }
  if (!any) return std::string("No valid ports specified");
  if (std::size_t count = ranges.count(); count > kMaxScanPorts) return too_many_ports(count);
  return ranges.ports();
}

const char* service_name(std::uint16_t port) {
  switch (port) {
    case 20: return "ftp-data";
    case 21: return "ftp";
    case 22: return "ssh";
    case 23: return "telnet";
    case 25: return "smtp";
    case 53: return "dns";
    case 67: return "dhcp";
    case 68: return "dhcp";
    case 69: return "tftp";
    case 80: return "http";
    case 110: return "pop3";
    case 123: return "ntp";
    case 135: return "msrpc";
    case 137: return "netbios-ns";
    case 139: return "netbios-ssn";
    case 143: return "imap";
    case 161: return "snmp";
    case 162: return "snmp-trap";
    case 179: return "bgp";
    case 389: return "ldap";
    case 443: return "https";
    case 445: return "smb";
    case 465: return "smtps";
    case 514: return "syslog";
    case 515: return "lpd";
    case 587: return "submission";
    case 636: return "ldaps";
    case 993: return "imaps";
    case 995: return "pop3s";
    case 1433: return "mssql";
    case 1521: return "oracle";
    case 1723: return "pptp";
    case 2049: return "nfs";
    case 3128: return "http-proxy";
    case 3306: return "mysql";
    case 3389: return "rdp";
    case 5060: return "sip";
    case 5432: return "postgres";
    case 5900: return "vnc";
    case 5985: return "winrm";
    case 6379: return "redis";
    case 8080: return "http-alt";
    case 8443: return "https-alt";
    case 9100: return "jetdirect";
    case 27017: return "mongodb";
    default: return nullptr;
  }
}

std::chrono::milliseconds clamp_timeout(std::uint64_t ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 50, 10'000));
}

namespace {

using asio::use_awaitable;

// An IP literal, bracketed or not, stands for itself; anything else is resolved as "name:0".
asio::awaitable<std::variant<asio::ip::address, std::string>> resolve(const std::string& target) {
  std::string_view lit = target;
  if (lit.size() >= 2 && lit.front() == '[' && lit.back() == ']') lit = lit.substr(1, lit.size() - 2);
  asio::error_code ec;
  auto a = asio::ip::make_address(lit, ec);
  if (!ec) co_return a;
  std::string name_error;
  auto ascii = ascii_host(target, &name_error);
  if (!ascii) co_return name_error;
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, results] = co_await resolver.async_resolve(*ascii, "0", asio::experimental::as_tuple(use_awaitable));
  if (rec) co_return "Could not resolve '" + target + "': " + rec.message();
  if (results.empty()) co_return "Could not resolve '" + target + "'";
  co_return results.begin()->endpoint().address();
}

}  // namespace

VL_COMMAND_SYNC(parse_ports_spec) {
  auto spec = inv.text("spec");
  auto parsed = parse_ports_spec(spec);
  if (auto* err = std::get_if<std::string>(&parsed)) return fail(*err);
  return ok(std::get<std::vector<std::uint16_t>>(parsed));
}

VL_COMMAND_ASYNC(port_scan) {
  std::string target = inv.text("target", TextUse::Host);
  std::vector<std::uint16_t> ports = inv.u16_list("ports");
  std::uint64_t timeout_ms = inv.u64("timeoutMs");

  target = trim_unicode(target);
  if (target.empty()) co_return fail("Enter a target host or IP");
  if (ports.empty()) co_return fail("No ports to scan");
  if (ports.size() > kMaxScanPorts)
    co_return fail(too_many_ports(ports.size()));
  if (std::find(ports.begin(), ports.end(), 0) != ports.end()) co_return fail("Ports must be 1\u2013" "65535: 0");

  auto resolved = co_await resolve(target);
  if (auto* err = std::get_if<std::string>(&resolved)) co_return fail(*err);

  // The attempts run on one thread of the call's own, which watches every socket of the call
  // through epoll: far cheaper per port than a task and a timer each. Silent ports make the call
  // last (up to 21 waves of the time-out), so it holds no thread of a shared pool.
  auto address = std::get<asio::ip::address>(resolved);
  auto timeout = clamp_timeout(timeout_ms);
  auto probe = [address, ports, timeout] { return probe_tcp_ports(address, ports, timeout, kMaxInFlight); };
  PortProbeResult result = co_await on_own_thread(inv.app(), std::move(probe));
  if (result.error) co_return fail(*result.error);

  std::vector<std::size_t> order(ports.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return ports[a] < ports[b]; });
  Json rows = Json::array();
  for (auto i : order) {
    Json row = Json::object();
    row["port"] = ports[i];
    row["open"] = result.open[i] != 0;
    const char* svc = service_name(ports[i]);
    row["service"] = svc ? Json(svc) : Json(nullptr);
    rows.push_back(std::move(row));
  }
  co_return ok(std::move(rows));
}

}  // namespace vl::scan
