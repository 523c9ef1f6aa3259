#include "mtr/mtr.hpp"

#include "lib/text.hpp"
#include "mtr/datagram_network.hpp"
#include "mtr/hop_stats.hpp"
#include "mtr/local_path.hpp"
#include "mtr/raw_network.hpp"
#include "platform/address_lookup.hpp"
#include "platform/os_error.hpp"
#include "platform/privilege.hpp"

#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace vl {

MtrOptions MtrOptions::from_json(RecordReader& r) {
  MtrOptions o;
  o.protocol = r.opt<std::string>("protocol");
  o.max_ttl = r.opt<std::uint8_t>("maxTtl");
  o.unprivileged = r.opt<bool>("unprivileged");
  o.prefer_ipv6 = r.opt<bool>("preferIpv6");
  o.interface_name = r.opt<std::string>("interfaceName", TextUse::Interface);
  return o;
}

namespace mtr {

namespace {

constexpr auto kResolveLimit = std::chrono::seconds(5);

struct MtrJob {
  App* app;
  std::string target;
  SessionToken token;
  TracerConfig cfg;  // validated, with the resolved target
  bool unprivileged;
};

// The ping group range as the system states it ("1 0" when nobody may), or empty when unreadable.
std::string ping_group_range() {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  std::string low, high;
  if (!(in >> low >> high)) return {};
  return low + " " + high;
}

// What is missing when an ordinary user can trace neither way: the unprivileged engine is refused
// only for ICMP, by the ping group range; `raw_refusal` is how the raw sockets were refused, when
// they were tried.
std::string datagram_refusal_text(const std::optional<std::string>& raw_refusal) {
  std::string text = "ICMP datagram sockets are not allowed for your group (gid " + std::to_string(::getegid()) +
                     "): net.ipv4.ping_group_range is \"" + ping_group_range() +
                     "\". Allow it with: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\", or trace with UDP or TCP.";
  if (raw_refusal) text = "Raw sockets were refused (" + *raw_refusal + "), and " + text;
  return text;
}

std::vector<ProbeSample> samples_of(const RoundReport& report) {
  std::vector<ProbeSample> out;
  for (const auto& p : report.probes) {
    if (p.status == ProbeStatus::Awaited) {
      out.push_back({std::nullopt, p.ttl, std::nullopt});
    } else if (p.status == ProbeStatus::Complete) {
      ProbeSample s{std::nullopt, p.ttl, p.host};
      if (p.received >= p.sent)
        s.rtt_ms = std::chrono::duration<double, std::milli>(p.received - p.sent).count();
      out.push_back(s);
    }
  }
  return out;
}

void mtr_worker(MtrJob job) {
  App& app = *job.app;
  const auto& token = job.token;
  if (token.stopped()) {
    if (token.is_current()) app.emit("mtr://stopped");
    return;
  }
  MtrStats stats;
  const TracerConfig& cfg = job.cfg;
  const std::string target_ip = cfg.target.to_string();
  // Raw sockets (root's) unless the session asked for the
  // unprivileged engine; an ordinary user whose raw sockets are refused gets that engine too.
  std::optional<std::string> raw_refusal;
  bool datagram = job.unprivileged;
  for (;;) {
    RoundReport report;
    std::optional<asio::ip::address> local_end;
    try {
      std::unique_ptr<ProbeNetwork> net;  // a fresh set of sockets every round
      if (!datagram) {
        try {
          net = std::make_unique<RawSocketNetwork>(cfg);
        } catch (const EngineError& e) {
          if (!needs_privilege(e.error_number()) || ::geteuid() == 0) throw;
          raw_refusal = e.what();
          datagram = true;
        }
      }
      if (datagram) {
        try {
          net = std::make_unique<DatagramProbeNetwork>(cfg);
        } catch (const EngineError& e) {
          if (!needs_privilege(e.error_number())) throw;
          throw EngineError(datagram_refusal_text(raw_refusal), e.error_number());
        }
      }
      // A next hop that failed address resolution: this round's probes never leave the machine.
      local_end = unresolved_first_hop(cfg);
      report = run_round(cfg, *net);
    } catch (const EngineError& e) {
      if (token.is_current()) {
        // Asking for the unprivileged engine again cannot help where it was refused itself.
        bool offer = needs_privilege(e.error_number()) && !job.unprivileged;
        app.emit("mtr://error", error_payload(e.what(), offer));
      }
      return;
    }
    auto samples = samples_of(report);
    std::optional<std::uint8_t> unreachable_at;
    if (local_end) {
      // The own stack answers for the first hop: the path ends there.
      unreachable_at = cfg.first_ttl;
      auto first = std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.ttl == cfg.first_ttl; });
      if (first == samples.end()) first = samples.insert(samples.begin(), ProbeSample{std::nullopt, cfg.first_ttl, std::nullopt});
      first->host = *local_end;
    }
    fold_round(stats, samples, report.largest_ttl, cfg.target, unreachable_at);
    if (token.is_current()) app.emit("mtr://update", make_update(stats, job.target, target_ip));
    if (token.stopped()) {
      if (token.is_current()) app.emit("mtr://stopped");
      return;
    }
  }
}

}  // namespace

Protocol protocol_from_option(const std::optional<std::string>& text) {
  if (text && *text == "udp") return Protocol::Udp;
  if (text && *text == "tcp") return Protocol::Tcp;
  return Protocol::Icmp;
}

std::variant<TracerConfig, std::string> tracer_config(const MtrOptions& opts) {
  TracerConfig cfg;
  cfg.protocol = protocol_from_option(opts.protocol);
  if (cfg.protocol == Protocol::Udp) cfg.dest_port = kUdpDestPort;
  if (cfg.protocol == Protocol::Tcp) cfg.dest_port = kTcpDestPort;
  cfg.max_ttl = std::max<std::uint8_t>(opts.max_ttl.value_or(30), 1);
  if (opts.interface_name && !opts.interface_name->empty()) {
    cfg.interface_name = opts.interface_name;
    if (::if_nametoindex(cfg.interface_name->c_str()) == 0)
      return "No network interface is named '" + *cfg.interface_name + "'";
  }
  try {
    validate_config(cfg);
  } catch (const EngineError& e) {
    return e.what();
  }
  return cfg;
}

std::variant<asio::ip::address, std::string> resolve_target(const std::string& target, bool prefer_ipv6) {
  asio::error_code ec;
  auto literal = asio::ip::make_address(target, ec);
  if (!ec) return literal;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  auto found = look_up_addresses(target, "0", hints);
  if (!found.ok()) {
    std::string why = found.code == EAI_SYSTEM
                          ? os_error_text(found.sys_errno)
                          : found.error_text() + " (os error " + std::to_string(found.code) + ")";
    return "Could not resolve '" + target + "': " + why;
  }
  std::optional<asio::ip::address> v4, v6;
  for (const auto& a : found.addresses) {
    if (a.family == AF_INET && !v4) {
      sockaddr_in s;
      std::memcpy(&s, &a.addr, sizeof s);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &s.sin_addr, 4);
      v4 = asio::ip::address_v4(b);
    } else if (a.family == AF_INET6 && !v6) {
      sockaddr_in6 s;
      std::memcpy(&s, &a.addr, sizeof s);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &s.sin6_addr, 16);
      v6 = asio::ip::address_v6(b, s.sin6_scope_id);
    }
  }
  auto first = prefer_ipv6 ? (v6 ? v6 : v4) : (v4 ? v4 : v6);
  if (!first) return "No addresses found for '" + target + "'";
  return *first;
}

Json error_payload(const std::string& message, bool privilege) {
  Json out = Json::object();
  out["message"] = message;
  out["needsPrivilege"] = privilege;
  return out;
}

Json error_payload(const EngineError& e) { return error_payload(e.what(), needs_privilege(e.error_number())); }

}  // namespace mtr

Outcome start_mtr(App& app, MtrManager& manager, const std::string& raw_target, const MtrOptions& opts) {
  std::string target = trim_unicode(raw_target);
  if (target.empty()) return fail("A target host or IP is required");
  // A start replaces the running trace even when it is refused below: the page takes the refusal
  // as the end of tracing, so an old trace must not go on probing out of sight.
  SessionToken token = begin_session(manager.slot);
  auto configured = mtr::tracer_config(opts);
  if (auto* err = std::get_if<std::string>(&configured)) return fail(*err);
  auto cfg = std::get<mtr::TracerConfig>(std::move(configured));

  // The lookup runs on its own thread; a slow one is abandoned after the limit and its late
  // answer is dropped.
  using Answer = std::variant<asio::ip::address, std::string>;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  std::thread([promise, target, prefer = opts.prefer_ipv6.value_or(false)] {
    promise->set_value(mtr::resolve_target(target, prefer));
  }).detach();
  if (answer.wait_for(mtr::kResolveLimit) != std::future_status::ready)
    return fail("Could not resolve '" + target + "': timed out");
  Answer resolved = answer.get();
  if (auto* err = std::get_if<std::string>(&resolved)) return fail(*err);
  cfg.target = std::get<asio::ip::address>(resolved);

  mtr::MtrJob job{&app, target, token, cfg, opts.unprivileged.value_or(false)};
  if (!manager.threads.start([job = std::move(job)]() mutable { mtr::mtr_worker(std::move(job)); }))
    return fail("Could not start the MTR session: the program is ending");
  return ok(cfg.target.to_string());
}

VL_COMMAND_BLOCKING(start_mtr) {
  auto& manager = inv.state<MtrManager>();
  auto target = inv.text("target", TextUse::Host);
  auto opts = inv.arg<MtrOptions>("options");
  return start_mtr(inv.app(), manager, target, opts);
}

VL_COMMAND_SYNC(stop_mtr) {
  inv.state<MtrManager>().slot.stop_stream_session();
  return ok();
}

}  // namespace vl
