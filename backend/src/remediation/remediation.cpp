#include "remediation/remediation.hpp"

#include "platform/elevation.hpp"
#include "platform/process.hpp"

#include <arpa/inet.h>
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
// Down, then up whatever the first step gave (-force goes on after a failed line); one elevated
// run, so one consent prompt. The commands reach `ip` on its standard input, not through a shell.
std::string reset_batch(const std::string& name) {
  return "link set dev " + name + " down\nlink set dev " + name + " up\n";
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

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
Outcome run_elevated(const std::string& id, const std::vector<std::string>& argv, const FixRunner& runner,
                     const std::string& input = {}) {
  std::string error;
  auto r = runner.run(argv, true, input, &error);
  if (!r) return ok(fix_result(id, std::nullopt, "", error));
  return ok(fix_result(id, r->exit_code, "", r->err));
}

}  // namespace

FixRequest FixRequest::from_json(RecordReader& r) {
  FixRequest f;
  f.fix_id = r.req<std::string>("fixId");
  f.interface = r.opt<std::string>("interface");
  f.mtu = r.opt<std::uint32_t>("mtu");
  f.resolvers = r.opt<std::vector<std::string>>("resolvers");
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
  std::string name = iface ? trim(*iface) : std::string();
  if (name.empty()) return R(std::in_place_index<1>, "No network interface was provided for this fix.");
  if (name.size() > kMaxInterfaceBytes || name.size() > kLinuxInterfaceLimit)
    return R(std::in_place_index<1>, "interface name is too long.");
  // A leading "-" would be read as an option by resolvectl, networkctl and nmcli.
  bool unsafe = name.front() == '-';
  for (unsigned char c : name)
    if (!(std::isalnum(c) && c < 0x80) && c != ' ' && c != '-' && c != '.' && c != ':' && c != '_') unsafe = true;
  if (unsafe) return R(std::in_place_index<1>, "Refusing unsafe interface name: " + quoted_form(name));
  return R(std::in_place_index<0>, name);
}

Outcome run_fix(const FixRequest& req, const FixRunner& runner) {
  const std::string& id = req.fix_id;
  if (id == "flush-dns") {
    if (!runner.service_running("systemd-resolved"))
      return service_missing(id, "systemd-resolved is not running, so there is no system DNS cache to flush.");
    std::string error;
    auto r = runner.run({"resolvectl", "flush-caches"}, false, {}, &error);
    if (!r) return fail("Failed to run resolvectl: " + error);
    return ok(fix_result(id, r->exit_code, r->out, r->err));
  }
  if (id != "renew-dhcp" && id != "reset-interface" && id != "set-mtu" && id != "set-dns-resolver")
    return fail("Fix '" + id + "' is not available on this build.");

  auto checked = validate_interface_name(req.interface);
  if (checked.index() == 1) return fail(std::get<1>(checked));
  const std::string name = std::get<0>(checked);

  if (id == "renew-dhcp") {
    if (runner.service_running("NetworkManager")) return run_elevated(id, {"nmcli", "device", "connect", name}, runner);
    if (runner.service_running("systemd-networkd")) return run_elevated(id, {"networkctl", "renew", name}, runner);
    return service_missing(id, "NetworkManager and systemd-networkd are not running, so no DHCP lease can be renewed.");
  }
  if (id == "reset-interface")
    // One elevated run (one consent prompt) for both steps, so the link is never left down by a
    // second prompt that is declined.
    return run_elevated(id, {"ip", "-force", "-batch", "-"}, runner, reset_batch(name));
  if (id == "set-mtu") {
    if (!req.mtu) return fail("No MTU value was provided for this fix.");
    if (*req.mtu < kMinMtu || *req.mtu > kMaxMtu)
      return fail("MTU " + std::to_string(*req.mtu) + " is outside the safe range (576\u2013" "9000).");
    return run_elevated(id, {"ip", "link", "set", "dev", name, "mtu", std::to_string(*req.mtu)}, runner);
  }
  // set-dns-resolver
  std::vector<std::string> resolvers =
      req.resolvers && !req.resolvers->empty() ? *req.resolvers : DEFAULT_DNS_RESOLVERS;
  if (resolvers.size() > kMaxResolvers) return fail("Too many DNS resolvers (max 3).");
  std::vector<std::string> argv{"resolvectl", "dns", name};
  for (const auto& entry : resolvers) {
    std::string r = trim(entry);
    if (!is_ip_address(r)) return fail("Not a valid IP address: " + quoted_form(r));
    argv.push_back(r);
  }
  if (!runner.service_running("systemd-resolved"))
    return service_missing(id, "systemd-resolved is not running, so per-interface DNS servers cannot be set.");
  return run_elevated(id, argv, runner);
}

FixRunner system_fix_runner() {
  FixRunner r;
  r.run = [](const std::vector<std::string>& argv, bool elevated, const std::string& input,
              std::string* error) -> std::optional<FixRunner::Result> {
    // Already privileged: run the program itself; otherwise the system's consent prompt.
    const bool as_root = ::geteuid() == 0;
    auto full = elevated ? elevated_argv(argv, as_root, error) : std::optional<std::vector<std::string>>(argv);
    if (!full) return std::nullopt;
    SpawnOptions opts;
    if (!input.empty()) opts.input = input;
    auto res = run_program(*full, std::chrono::minutes(5), error, 4 << 20, opts);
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
    return FixRunner::Result{res->exit_code, trim(utf8_lossy(res->out)), trim(utf8_lossy(res->err))};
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
  return r;
}

VL_COMMAND_BLOCKING(apply_fix) {
  auto req = inv.arg<FixRequest>("req");
  return run_fix(req, system_fix_runner());
}

}  // namespace vl
