#include "terminal/sessions.hpp"

#include <poll.h>

namespace vl {

bool end_unless_connected(SetupEnd how, const std::string& error, const PaneEmitter& emitter, SessionShared& shared,
                          InputReceiver& input) {
  if (how == SetupEnd::Connected) return false;
  shared.alive->store(false);
  input.close();
  if (how == SetupEnd::TimedOut) emitter.emit_connect_timeout();
  if (how == SetupEnd::Failed) emitter.emit_terminal_error(error);
  emitter.emit_terminal_closed();
  return true;
}

void run_connected(int fd, InputReceiver& input, OutputBatcher& batcher,
                   const std::function<bool(short revents)>& on_readable, const InputHandlers& handlers) {
  for (bool open = true; open;) {
    auto wait = batcher.tick();
    pollfd fds[2] = {{fd, POLLIN, 0}, {input.wait_fd(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(wait.count()));
    if (fds[0].revents & POLLNVAL) break;
    if (fds[0].revents && !on_readable(fds[0].revents)) break;
    if (fds[1].revents & POLLIN) open = forward_input(input, handlers);
  }
  batcher.flush();
}

}  // namespace vl
