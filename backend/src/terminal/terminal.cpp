#include "terminal/terminal.hpp"

#include "lib/command.hpp"
#include "vault/vault.hpp"

#include <algorithm>
#include <cstdio>

namespace vl {

std::filesystem::path known_hosts_path(App& app) { return app.data_dir() / "known_hosts.json"; }

namespace {

// Raises the pane's generation and installs the new session's sender; the old session, if
// any, is told to close only once the new generation is in place.
PaneEmitter begin_pane_session(App& app, TerminalState& term, const std::string& pane_id, InputSender sender) {
  PaneCounter counter;
  {
    std::lock_guard lock(term.generations_mu);
    auto& slot = term.generations[pane_id];
    if (!slot) slot = std::make_shared<PaneGeneration>(0);
    counter = slot;
  }
  std::uint64_t generation = counter->raise();
  auto flow = term.flow_of(pane_id);
  flow->restart();
  {
    std::lock_guard lock(term.inputs_mu);
    auto& slot = term.inputs[pane_id];
    slot.send(SessionInput::close());  // a failed send (no session, or it ended) is ignored
    slot = std::move(sender);
  }
  return PaneEmitter(app, pane_id, std::move(counter), generation, std::move(flow));
}

std::string trim_ascii(const std::optional<std::string>& s) {
  if (!s) return {};
  const char* ws = " \t\n\r\f\v";
  auto b = s->find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s->find_last_not_of(ws);
  return s->substr(b, e - b + 1);
}

}  // namespace

void connect_remote(App& app, TerminalState& term, const std::string& pane_id, const std::string& connection_id,
                    RemoteTarget target) {
  auto channel = make_input_channel();
  PaneEmitter emitter = begin_pane_session(app, term, pane_id, std::move(channel.sender));
  SessionShared shared{std::make_shared<std::atomic<bool>>(false), std::make_shared<SharedScrollback>()};
  {
    std::lock_guard lock(term.sessions_mu);
    term.sessions[pane_id] = TerminalSession{connection_id, emitter.generation(), shared.alive, shared.scrollback};
  }
  bool telnet = target.protocol == "telnet";  // exactly; any other text speaks SSH
  std::filesystem::path store = telnet ? std::filesystem::path() : known_hosts_path(app);
  term.threads.start([emitter = std::move(emitter), rx = std::move(channel.receiver), shared = std::move(shared),
                      target = std::move(target), store = std::move(store), telnet]() mutable {
    if (telnet)
      telnet_session(std::move(emitter), std::move(rx), std::move(shared), std::move(target));
    else
      ssh_session(std::move(emitter), std::move(rx), std::move(shared), std::move(target), std::move(store));
  });
}

void connect_serial(App& app, TerminalState& term, const std::string& pane_id, const std::string& path,
                    std::uint32_t baud) {
  auto channel = make_input_channel();
  PaneEmitter emitter = begin_pane_session(app, term, pane_id, std::move(channel.sender));
  term.threads.start([emitter = std::move(emitter), rx = std::move(channel.receiver), path, baud]() mutable {
    serial_session(std::move(emitter), std::move(rx), std::move(path), baud);
  });
}

Outcome terminal_write(TerminalState& term, const std::string& pane_id, const std::string& data) {
  std::lock_guard lock(term.inputs_mu);
  auto it = term.inputs.find(pane_id);
  if (it == term.inputs.end()) return fail("No active session for pane '" + pane_id + "'");
  if (!it->second.send(SessionInput::bytes(data))) return fail("Session is no longer accepting input");
  return ok();
}

Outcome terminal_resize(TerminalState& term, const std::string& pane_id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(term.inputs_mu);
  auto it = term.inputs.find(pane_id);
  if (it == term.inputs.end()) return fail("No active session for pane '" + pane_id + "'");
  if (!it->second.send(SessionInput::resize(cols, rows))) return fail("Session is no longer accepting resizes");
  return ok();
}

void terminal_view(TerminalState& term, const std::string& pane_id, bool attached) {
  term.flow_of(pane_id)->set_view(attached);
}

void terminal_ack(TerminalState& term, const std::string& pane_id, std::uint64_t bytes) {
  term.flow_of(pane_id)->acknowledge(bytes);
}

Outcome terminal_disconnect(TerminalState& term, const std::string& pane_id) {
  std::lock_guard inputs_lock(term.inputs_mu);
  if (auto it = term.inputs.find(pane_id); it != term.inputs.end()) {
    it->second.send(SessionInput::close());
    term.inputs.erase(it);
  }
  std::lock_guard sessions_lock(term.sessions_mu);
  term.sessions.erase(pane_id);
  return ok();
}

Json terminal_status(TerminalState& term, const std::string& pane_id) {
  std::uint64_t current = 0;
  {
    std::lock_guard lock(term.generations_mu);
    if (auto it = term.generations.find(pane_id); it != term.generations.end()) current = it->second->load();
  }
  std::lock_guard lock(term.sessions_mu);
  auto it = term.sessions.find(pane_id);
  if (it == term.sessions.end()) return Json{{"connectionId", nullptr}, {"alive", false}, {"buffer", ""}};
  const TerminalSession& s = it->second;
  if (s.generation == current && s.alive->load()) {
    std::string bytes;
    {
      std::lock_guard sb(s.scrollback->mu);
      bytes = s.scrollback->buffer.copy();
    }
    return Json{{"connectionId", s.connection_id}, {"alive", true}, {"buffer", terminal_base64(bytes)}};
  }
  return Json{{"connectionId", s.connection_id}, {"alive", false}, {"buffer", ""}};
}

Json serial_port_entry(const SerialPortInfo& port) {
  static const std::string kDash = " \xE2\x80\x94 ";
  std::string kind, label;
  switch (port.type) {
    case SerialPortInfo::Type::Usb: {
      kind = "usb";
      std::string m = trim_ascii(port.manufacturer), p = trim_ascii(port.product), description;
      if (!m.empty() && !p.empty()) {
        description = m + " " + p;
      } else if (!m.empty() || !p.empty()) {
        description = m.empty() ? p : m;
      } else {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", port.vid, port.pid);
        description = std::string("USB ") + ids;
      }
      label = port.name + kDash + description;
      break;
    }
    case SerialPortInfo::Type::Pci:
      kind = "pci";
      label = port.name + kDash + "PCI";
      break;
    case SerialPortInfo::Type::Bluetooth:
      kind = "bluetooth";
      label = port.name + kDash + "Bluetooth";
      break;
    case SerialPortInfo::Type::Unknown:
      kind = "unknown";
      label = port.name;
      break;
  }
  return Json{{"path", port.name}, {"kind", kind}, {"label", label}};
}

Json serial_port_rows(const std::vector<SerialPortInfo>& ports) {
  std::vector<Json> rows;
  rows.reserve(ports.size());
  for (const auto& p : ports) rows.push_back(serial_port_entry(p));
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["path"].get_ref<const std::string&>() < b["path"].get_ref<const std::string&>();
  });
  Json out = Json::array();
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
}

RemoteTarget remote_target_of(SavedConnection&& c) {
  RemoteTarget t;
  t.protocol = std::move(c.protocol);
  t.host = std::move(c.host);
  t.port = c.port;
  t.username = std::move(c.username);
  t.auth_kind = std::move(c.auth_kind);
  t.secret = std::move(c.secret);
  t.key_passphrase = std::move(c.key_passphrase);
  return t;
}

VL_COMMAND_SYNC(terminal_connect) {
  auto& vault = inv.state<VaultState>();
  auto& term = inv.state<TerminalState>();
  auto pane_id = inv.text("paneId");
  auto connection_id = inv.text("connectionId");
  // Read on the dispatcher thread, in order with the pane's other calls: a vault file that another
  // copy of the program holds is answered at once, never waited for here.
  auto loaded = get_connection_with_secrets(vault, connection_id, false);
  if (!loaded) return fail(loaded.error());  // a running session in the pane goes on
  connect_remote(inv.app(), term, pane_id, connection_id, remote_target_of(std::move(loaded.value())));
  return ok();
}

VL_COMMAND_SYNC(terminal_connect_serial) {
  auto& term = inv.state<TerminalState>();
  auto pane_id = inv.text("paneId");
  auto path = inv.text("path", TextUse::Device);
  auto baud = inv.u32("baud");
  connect_serial(inv.app(), term, pane_id, path, baud);
  return ok();
}

VL_COMMAND_SYNC(terminal_write) {
  auto& term = inv.state<TerminalState>();
  auto pane_id = inv.text("paneId");
  auto data = inv.text("data");
  return terminal_write(term, pane_id, data);
}

VL_COMMAND_SYNC(terminal_resize) {
  auto& term = inv.state<TerminalState>();
  auto pane_id = inv.text("paneId");
  auto cols = inv.u16("cols");
  auto rows = inv.u16("rows");
  return terminal_resize(term, pane_id, cols, rows);
}

VL_COMMAND_SYNC(terminal_view) {
  auto& term = inv.state<TerminalState>();
  auto pane_id = inv.text("paneId");
  terminal_view(term, pane_id, inv.boolean("attached"));
  return ok();
}

VL_COMMAND_SYNC(terminal_ack) {
  auto& term = inv.state<TerminalState>();
  auto pane_id = inv.text("paneId");
  terminal_ack(term, pane_id, inv.u64("bytes"));
  return ok();
}

VL_COMMAND_SYNC(terminal_disconnect) {
  auto& term = inv.state<TerminalState>();
  return terminal_disconnect(term, inv.text("paneId"));
}

VL_COMMAND_SYNC(terminal_status) {
  auto& term = inv.state<TerminalState>();
  return ok(terminal_status(term, inv.text("paneId")));
}

VL_COMMAND_BLOCKING(list_serial_ports) {
  std::string error;
  auto ports = enumerate_serial_ports("/sys", "/dev", &error);
  if (!ports) return fail("Could not enumerate serial ports: " + error);
  return ok(serial_port_rows(*ports));
}

}  // namespace vl
