// The terminal pane commands, as functions that tests and the vault-backed connect share.
#pragma once

#include "lib/app.hpp"
#include "lib/outcome.hpp"
#include "terminal/sessions.hpp"
#include "platform/serial_port.hpp"
#include "terminal/terminal_state.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vl {

// The trust store's path in the application data folder.
std::filesystem::path known_hosts_path(App& app);

// Starts an SSH or Telnet session in the pane for an already loaded connection (steps after the
// vault load of terminal_connect).
void connect_remote(App& app, TerminalState& term, const std::string& pane_id, const std::string& connection_id,
                    RemoteTarget target);
void connect_serial(App& app, TerminalState& term, const std::string& pane_id, const std::string& path,
                    std::uint32_t baud);
Outcome terminal_write(TerminalState& term, const std::string& pane_id, const std::string& data);
Outcome terminal_resize(TerminalState& term, const std::string& pane_id, std::uint16_t cols, std::uint16_t rows);
// The pane's view attached (it acknowledges what its emulator takes in from now on) or went away.
void terminal_view(TerminalState& term, const std::string& pane_id, bool attached);
// The pane's view has taken in `bytes` more output bytes.
void terminal_ack(TerminalState& term, const std::string& pane_id, std::uint64_t bytes);
Outcome terminal_disconnect(TerminalState& term, const std::string& pane_id);
Json terminal_status(TerminalState& term, const std::string& pane_id);

struct SavedConnection;
// Moves a loaded connection, secrets included, into a session's target.
RemoteTarget remote_target_of(SavedConnection&& c);

// One row of list_serial_ports for a port.
Json serial_port_entry(const SerialPortInfo& port);
// The rows for the ports, sorted by path byte by byte (stable).
Json serial_port_rows(const std::vector<SerialPortInfo>& ports);

}  // namespace vl
