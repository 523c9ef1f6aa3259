// Network fixes: flush the DNS cache, renew the DHCP lease, restart an interface, set its MTU or
// its DNS servers. Every value that reaches a program's arguments is checked first; programs run
// from a fixed argv, elevated through pkexec unless we already run as root.
#pragma once

#include "lib/command.hpp"

#include <functional>
#include <variant>
#include <optional>
#include <string>
#include <vector>

namespace vl {

struct FixRequest {
  static constexpr const char* kTypeName = "FixRequest";
  std::string fix_id;
  std::optional<std::string> interface;
  std::optional<std::uint32_t> mtu;
  std::optional<std::vector<std::string>> resolvers;
  static FixRequest from_json(RecordReader& r);
};

// The NetworkManager connection active on a device.
struct NmConnection {
  std::string uuid;
  std::string type;  // e.g. "802-3-ethernet", "802-11-wireless"
};

// The connection active on `device` in the output of
// `nmcli -t -f UUID,TYPE,DEVICE connection show --active`; nothing when none is.
std::optional<NmConnection> nm_active_connection(std::string_view out, std::string_view device);

// What the fixes need of the system; tests replace it to watch the argvs.
struct FixRunner {
  // Runs one argv (elevated when `elevated`) with nothing on its standard input, answering the
  // exit code and trimmed outputs, or nullopt with *error set when the program cannot be started
  // or administrator rights could not be asked for (*error says why).
  struct Result {
    int exit_code;
    std::string out, err;
  };
  std::function<std::optional<Result>(const std::vector<std::string>& argv, bool elevated, std::string* error)> run;
  // Whether a system service is running: "NetworkManager", "systemd-resolved", "systemd-networkd".
  std::function<bool(const std::string& service)> service_running;
  // The NetworkManager connection active on a device; nothing when NetworkManager does not
  // manage it (or is not running).
  std::function<std::optional<NmConnection>(const std::string& device)> nm_connection;
  // Whether a network interface of that name exists (in this process's network namespace).
  std::function<bool(const std::string& name)> interface_exists;
};

FixRunner system_fix_runner();

// The trimmed interface name, or the answer text that refuses it. A name is what the kernel
// accepts (1 to 15 bytes; no white space, '/' or ':'; not "." or "..") and, narrower still,
// letters, digits, '-', '.' and '_', not starting with '-'.
std::variant<std::string, std::string> validate_interface_name(const std::optional<std::string>& iface);

// The quoted form of a text for messages: double quotes around, backslash before " and \,
// control characters as escapes.
std::string quoted_form(std::string_view s);

Outcome run_fix(const FixRequest& req, const FixRunner& runner);

}  // namespace vl
