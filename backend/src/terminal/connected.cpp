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

bool wait_for_view(InputReceiver& input, PaneFlow& flow, std::chrono::milliseconds limit) {
  pollfd fds[2] = {{input.wait_fd(), POLLIN, 0}, {flow.wait_fd(), POLLIN, 0}};
  ::poll(fds, 2, static_cast<int>(limit.count()));
  return fds[0].revents & POLLIN;
}

void run_connected(int fd, InputReceiver& input, OutputBatcher& batcher,
                   const std::function<bool(short revents)>& on_readable, const InputHandlers& handlers) {
  PaneFlow* flow = batcher.flow();
  for (bool open = true; open;) {
    auto wait = batcher.tick();
    // While the view is behind, the descriptor is left out of the wait (-1 is ignored): what
    // the peer sends stays in the kernel's buffers and its sending stops.
    bool reading = !flow || flow->may_read();
    pollfd fds[3] = {{reading ? fd : -1, POLLIN, 0},
                     {input.wait_fd(), POLLIN, 0},
                     {flow ? flow->wait_fd() : -1, POLLIN, 0}};
    ::poll(fds, 3, static_cast<int>(wait.count()));
    if (fds[0].revents & POLLNVAL) break;
    if (fds[0].revents && !on_readable(fds[0].revents)) break;
    if (fds[1].revents & POLLIN) open = forward_input(input, handlers);
  }
  batcher.flush();
}

}  // namespace vl
