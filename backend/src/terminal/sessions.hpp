// The three kinds of pane session. Each runs on a thread of its own from start to end and
// reports only through its pane's events.
#pragma once

#include "terminal/pane.hpp"
#include "terminal/terminal_state.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vl {

// A saved connection with its opened secrets, as a session uses it. The secrets are
// overwritten with zeros when the record is dropped.
struct RemoteTarget {
  std::string protocol, host;
  std::uint16_t port = 0;
  std::string username, auth_kind;
  std::optional<std::string> secret, key_passphrase;

  RemoteTarget() = default;
  RemoteTarget(RemoteTarget&&) = default;
  RemoteTarget& operator=(RemoteTarget&&) = default;
  ~RemoteTarget();
  void wipe_secrets();
};

// What an SSH or Telnet session shares with its pane's record.
struct SessionShared {
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<SharedScrollback> scrollback;
};

inline constexpr auto kConnectDeadline = std::chrono::seconds(15);

// How the set-up of a remote session (the connect and, for SSH, the log-in) ended.
enum class SetupEnd { Connected, Failed, TimedOut, Abandoned };

// Ends a remote session whose set-up did not connect: it is no longer alive, its input is closed,
// and the pane learns that the set-up timed out or why it failed (`error`; nothing for an abandoned
// set-up), then that it closed. False when the set-up connected: the session goes on.
bool end_unless_connected(SetupEnd how, const std::string& error, const PaneEmitter& emitter, SessionShared& shared,
                          InputReceiver& input);

// While the pane's view is behind: waits up to `limit` for the input or for the view to catch up,
// reading nothing from the peer. Answers whether input is waiting.
bool wait_for_view(InputReceiver& input, PaneFlow& flow, std::chrono::milliseconds limit);

// The connected phase of a session that reads its output from `fd`: waits for output and input
// together, on the batcher's tick; `fd` is left unread while the pane's view is behind. `on_readable` is given the poll events of `fd`, reads what came
// and answers whether the session goes on; input goes to `handlers`. Ends when the session does
// not go on, when `fd` is no longer open, or when the input ends it; the batcher is flushed last.
void run_connected(int fd, InputReceiver& input, OutputBatcher& batcher,
                   const std::function<bool(short revents)>& on_readable, const InputHandlers& handlers);

void ssh_session(PaneEmitter emitter, InputReceiver input, SessionShared shared, RemoteTarget target,
                 std::filesystem::path known_hosts);
void telnet_session(PaneEmitter emitter, InputReceiver input, SessionShared shared, RemoteTarget target);
void serial_session(PaneEmitter emitter, InputReceiver input, std::string path, std::uint32_t baud);

}  // namespace vl
