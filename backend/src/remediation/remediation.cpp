#include "remediation/remediation.hpp"

#include "health/link.hpp"
#include "lib/text.hpp"
#include "platform/elevation.hpp"
#include "platform/process.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace vl {

namespace {

const std::vector<std::string> DEFAULT_DNS_RESOLVERS = {"1.1.1.1", "8.8.8.8"};
constexpr std::uint32_t kMinMtu = 576, kMaxMtu = 9000;
constexpr std::size_t kMaxResolvers = 3;
constexpr std::size_t kMaxInterfaceBytes = 64;
constexpr std::size_t kLinuxInterfaceLimit = 15;  // IFNAMSIZ - 1
// Down, then up whatever the first step gave; one elevated run, so one consent prompt. The script
// is fixed text: the interface name reaches it only as its first argument ("$1"), never as part
// of a command line or a batch. The exit status is the first failure's.
const std::vector<std::string> kResetArgv = {
    "sh", "-c", "ip link set dev \"$1\" down; down=$?; ip link set dev \"$1\" up || exit; exit $down", "sh"};

bool is_ip_address(const std::string& s) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, s.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

Json fix_result(const std::string& id, std::optional<int> exit_code, const std::string& out,
                const std::string& err) {
  Json r = Json::object();
  r["fixId"] = id;
  r["success"] = exit_code && *exit_code == 0;
  r["exitCode"] = exit_code ? Json(*exit_code) : Json(nullptr);
  r["stdout"] = out;
  r["stderr"] = err;
  return r;
}

// A fix whose service is not running: reported as a failed fix with the reason, never as success.
Outcome service_missing(const std::string& id, const std::string& message) {
  return ok(fix_result(id, std::nullopt, "", message));
}

// Runs one program elevated (one consent prompt) and reports its exit code and error output; when
// it could not be run at all, a failed fix with the reason.
Outcome run_elevated(const std::string& id, const std::vector<std::string>& argv, const FixRunner& runner) {
  std::string error;
  auto r = runner.run(argv, true, &error);
  if (!r) return ok(fix_result(id, std::nullopt, "", error));
  return ok(fix_result(id, r->exit_code, "", r->err));
}

// The setting that holds the MTU in a connection profile of this type; nothing for types whose
// MTU is not kept there.
std::optional<std::string> nm_mtu_setting(const std::string& type) {
  if (type == "802-3-ethernet" || type == "802-11-wireless") return type + ".mtu";
  return std::nullopt;
}

// Changes the device's connection profile (kept across reconnects), then applies the profile to
// the device at once. A failed or declined change applies nothing.
Outcome modify_and_reapply(const std::string& id, const std::string& device, const NmConnection& conn,
                           const std::vector<std::string>& settings, const FixRunner& runner) {
  std::vector<std::string> modify{"nmcli", "connection", "modify", "uuid", conn.uuid};
  modify.insert(modify.end(), settings.begin(), settings.end());
  std::string error;
  auto changed = runner.run(modify, true, &error);
  if (!changed) return ok(fix_result(id, std::nullopt, "", error));
  if (changed->exit_code != 0) return ok(fix_result(id, changed->exit_code, "", changed->err));
  auto applied = runner.run({"nmcli", "device", "reapply", device}, true, &error);
  if (!applied) return ok(fix_result(id, std::nullopt, "", error));
  std::string note = applied->exit_code == 0
                         ? "Saved in the NetworkManager connection of " + device + " and applied; it lasts across reconnects."
                         : "Saved in the NetworkManager connection of " + device + "; it applies at the next reconnect.";
  return ok(fix_result(id, applied->exit_code, note, applied->err));
}

// A fix applied to the link itself: the result says it is not kept.
Outcome run_transient(const std::string& id, const std::vector<std::string>& argv, const FixRunner& runner,
                      const std::string& note) {
  std::string error;
  auto r = runner.run(argv, true, &error);
  if (!r) return ok(fix_result(id, std::nullopt, "", error));
  return ok(fix_result(id, r->exit_code, r->exit_code == 0 ? note : "", r->err));
}

std::string not_managed(const std::string& device) {
  return "NetworkManager does not manage " + device + ", so ";
}

}  // namespace

std::optional<NmConnection> nm_active_connection(std::string_view out, std::string_view device) {
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    auto fields = split_nmcli_terse(out.substr(start, end - start));
    start = end + 1;
    if (fields.size() == 3 && fields[2] == device && !fields[0].empty()) return NmConnection{fields[0], fields[1]};
  }
  return std::nullopt;
}

FixRequest FixRequest::from_json(RecordReader& r) {
  FixRequest f;
  f.fix_id = r.req<std::string>("fixId");
  f.interface = r.opt<std::string>("interface", TextUse::Interface);
  f.mtu = r.opt<std::uint32_t>("mtu");
  f.resolvers = r.opt<std::vector<std::string>>("resolvers", TextUse::Host);
  return f;
}

std::string quoted_form(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::variant<std::string, std::string> validate_interface_name(const std::optional<std::string>& iface) {
  using R = std::variant<std::string, std::string>;
  std::string name = iface ? std::string(trim_space(*iface)) : std::string();
  if (name.empty()) return R(std::in_place_index<1>, "No network interface was provided for this fix.");
  if (name.size() > kMaxInterfaceBytes || name.size() > kLinuxInterfaceLimit)
    return R(std::in_place_index<1>, "interface name is too long.");
  // A leading "-" would be read as an option by resolvectl, networkctl and nmcli.
  bool unsafe = name.front() == '-' || name == "." || name == "..";
  for (unsigned char c : name)
    if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '.' && c != '_') unsafe = true;
  if (unsafe) return R(std::in_place_index<1>, "Refusing unsafe interface name: " + quoted_form(name));
  return R(std::in_place_index<0>, name);
}

Outcome run_fix(const FixRequest& req, const FixRunner& runner) {
  const std::string& id = req.fix_id;
  if (id == "flush-dns") {
    if (!runner.service_running("systemd-resolved"))
      return service_missing(id, "systemd-resolved is not running, so there is no system DNS cache to flush.");
    std::string error;
    auto r = runner.run({"resolvectl", "flush-caches"}, false, &error);
    if (!r) return fail("Failed to run resolvectl: " + error);
    return ok(fix_result(id, r->exit_code, r->out, r->err));
  }
  if (id != "renew-dhcp" && id != "reset-interface" && id != "set-mtu" && id != "set-dns-resolver")
    return fail("Fix '" + id + "' is not available on this build.");

  auto checked = validate_interface_name(req.interface);
  if (checked.index() == 1) return fail(std::get<1>(checked));
  const std::string name = std::get<0>(checked);
  // Checked after the fix's own values, so every refusal of the request comes first.
  auto missing_interface = [&]() -> std::optional<Outcome> {
    if (runner.interface_exists && runner.interface_exists(name)) return std::nullopt;
    return fail("There is no network interface named " + quoted_form(name) + ".");
  };

  if (id == "renew-dhcp") {
    if (auto no = missing_interface()) return *no;
    if (runner.service_running("NetworkManager")) return run_elevated(id, {"nmcli", "device", "connect", name}, runner);
    if (runner.service_running("systemd-networkd")) return run_elevated(id, {"networkctl", "renew", name}, runner);
    return service_missing(id, "NetworkManager and systemd-networkd are not running, so no DHCP lease can be renewed.");
  }
  if (id == "reset-interface") {
    if (auto no = missing_interface()) return *no;
    // One elevated run (one consent prompt) for both steps, so the link is never left down by a
    // second prompt that is declined.
    std::vector<std::string> argv = kResetArgv;
    argv.push_back(name);
    return run_elevated(id, argv, runner);
  }
  if (id == "set-mtu") {
    if (!req.mtu) return fail("No MTU value was provided for this fix.");
    if (*req.mtu < kMinMtu || *req.mtu > kMaxMtu)
      return fail("MTU " + std::to_string(*req.mtu) + " is outside the safe range (576\u2013" "9000).");
    if (auto no = missing_interface()) return *no;
    std::string mtu = std::to_string(*req.mtu);
    auto conn = runner.nm_connection ? runner.nm_connection(name) : std::nullopt;
    if (conn) {
      if (auto setting = nm_mtu_setting(conn->type)) return modify_and_reapply(id, name, *conn, {*setting, mtu}, runner);
    }
    return run_transient(id, {"ip", "link", "set", "dev", name, "mtu", mtu}, runner,
                         "The MTU of " + name + " lasts until the link is reset or reconnects: " + not_managed(name) +
                             "it is not saved.");
  }
  // set-dns-resolver
  std::vector<std::string> resolvers =
      req.resolvers && !req.resolvers->empty() ? *req.resolvers : DEFAULT_DNS_RESOLVERS;
  if (resolvers.size() > kMaxResolvers) return fail("Too many DNS resolvers (max 3).");
  std::vector<std::string> argv{"resolvectl", "dns", name};
  std::string v4, v6;
  for (const auto& entry : resolvers) {
    std::string r(trim_space(entry));
    if (!is_ip_address(r)) return fail("Not a valid IP address: " + quoted_form(r));
    argv.push_back(r);
    std::string& list = r.find(':') == std::string::npos ? v4 : v6;
    list += (list.empty() ? "" : ",") + r;
  }
  if (auto no = missing_interface()) return *no;
  if (auto conn = runner.nm_connection ? runner.nm_connection(name) : std::nullopt) {
    // The servers replace those the network hands out, in each family given.
    std::vector<std::string> settings;
    if (!v4.empty()) settings.insert(settings.end(), {"ipv4.dns", v4, "ipv4.ignore-auto-dns", "yes"});
    if (!v6.empty()) settings.insert(settings.end(), {"ipv6.dns", v6, "ipv6.ignore-auto-dns", "yes"});
    return modify_and_reapply(id, name, *conn, settings, runner);
  }
  if (!runner.service_running("systemd-resolved"))
    return service_missing(id, "systemd-resolved is not running, so per-interface DNS servers cannot be set.");
  return run_transient(id, argv, runner,
                       "The DNS servers of " + name + " last until the link is reset or reconnects: " + not_managed(name) +
                           "they are not saved.");
}

FixRunner system_fix_runner() {
  FixRunner r;
  r.run = [](const std::vector<std::string>& argv, bool elevated,
              std::string* error) -> std::optional<FixRunner::Result> {
    // Already privileged: run the program itself; otherwise the system's consent prompt.
    const bool as_root = ::geteuid() == 0;
    auto full = elevated ? elevated_argv(argv, as_root, error) : std::optional<std::vector<std::string>>(argv);
    if (!full) return std::nullopt;
    auto res = run_program(*full, std::chrono::minutes(5), error, 4 << 20);
    if (!res) {
      if (elevated && error) *error = "Failed to launch " + (as_root ? argv[0] : std::string("pkexec")) + ": " + *error;
      return std::nullopt;
    }
    if (elevated) {
      if (auto why = elevation_failure(res->exit_code, utf8_lossy(res->err))) {
        if (error) *error = *why;
        return std::nullopt;
      }
    }
    return FixRunner::Result{res->exit_code, std::string(trim_space(utf8_lossy(res->out))),
                             std::string(trim_space(utf8_lossy(res->err)))};
  };
  r.service_running = [](const std::string& service) {
    if (service == "systemd-resolved") return std::filesystem::exists("/run/systemd/resolve/io.systemd.Resolve");
    if (service == "systemd-networkd") return std::filesystem::exists("/run/systemd/netif/state");
    if (service == "NetworkManager") {
      std::string err;
      auto res = run_program({"nmcli", "-t", "-f", "RUNNING", "general"}, std::chrono::seconds(5), &err);
      return res && res->exit_code == 0 && res->out.find("running") != std::string::npos;
    }
    return false;
  };
  r.nm_connection = [service_running = r.service_running](const std::string& device) -> std::optional<NmConnection> {
    if (!service_running("NetworkManager")) return std::nullopt;
    std::string err;
    auto res = run_program({"nmcli", "-t", "-f", "UUID,TYPE,DEVICE", "connection", "show", "--active"},
                           std::chrono::seconds(5), &err);
    if (!res || res->exit_code != 0) return std::nullopt;
    return nm_active_connection(utf8_lossy(res->out), device);
  };
  r.interface_exists = [](const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; };
  return r;
}

VL_COMMAND_WAITS(apply_fix) {
  auto req = inv.arg<FixRequest>("req");
  return run_fix(req, system_fix_runner());
}

}  // namespace vl
