#include "ping/ping.hpp"

#include "lib/idna.hpp"

#include "lib/text.hpp"

#include <chrono>
#include <thread>

namespace vl {

PingOptions PingOptions::from_json(RecordReader& r) {
  PingOptions o;
  o.host = r.req<std::string>("host", TextUse::Host);
  o.count = r.opt<std::uint32_t>("count");
  o.packet_size = r.opt<std::uint32_t>("packetSize");
  return o;
}

std::vector<std::string> ping_argv(const std::string& host, const PingOptions& opts) {
  // -O: a reply that has not come by the next send is reported ("no answer yet for icmp_seq=N"),
  // so that a path that went away, its interface with it, never leaves the output silent.
  std::vector<std::string> argv{"ping", "-O"};
  // Without a count the program runs until it is stopped.
  if (opts.count) {
    argv.push_back("-c");
    argv.push_back(std::to_string(*opts.count));
  }
  if (opts.packet_size) {
    argv.push_back("-s");
    argv.push_back(std::to_string(*opts.packet_size));
  }
  argv.push_back("--");
  argv.push_back(host);
  return argv;
}

void run_session_reader(App& app, UniqueFd pipe, SessionToken token, const char* data_event) {
  read_output_lines(
      pipe.get(),
      [&](std::string_view line) {
        if (token.stopped() || !token.is_current()) return false;
        app.emit(data_event, Json(std::string(line)));
        return true;
      },
      [&] { return !token.stopped() && token.is_current(); });
}

void run_session_waiter(App& app, ChildSlot& child, SessionToken token, const char* stopped_event) {
  if (token.stopped()) {
    child.end_child_of(token.generation);
    return;
  }
  for (;;) {
    bool empty = false, failed = false;
    auto status = child.poll_exit(token.generation, &empty, &failed);
    if (empty || failed) return;
    if (status) {
      if (token.is_current()) app.emit(stopped_event, nullptr);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (token.stopped()) {
      child.end_child_of(token.generation);
      return;
    }
  }
}

Outcome start_ping(App& app, PingManager& manager, const PingOptions& opts) {
  std::string host = trim_unicode(opts.host);
  if (host.empty()) return fail("Host is required");
  std::string name_error;
  auto ascii = ascii_host(host, &name_error);
  if (!ascii) return fail(name_error);
  host = *ascii;
  // Refused before the running session is ended: the system ping takes no count of 0.
  if (opts.count && *opts.count == 0) return fail("Count must be at least 1");

  SessionToken token = begin_session(manager.slot);
  manager.child.end_child();

  std::string error;
  auto proc = ChildProcess::spawn(ping_argv(host, opts), {}, &error);
  if (!proc) return fail("Failed to start ping: " + error);
  UniqueFd out = proc->take_stdout();
  if (!out) return fail("Failed to capture stdout");
  UniqueFd err = proc->take_stderr();
  if (!err) return fail("Failed to capture stderr");
  manager.child.store(std::move(*proc), token.generation);

  ChildSlot& child = manager.child;
  bool started = manager.threads.start([&app, out = std::move(out), token]() mutable {
    run_session_reader(app, std::move(out), token, "ping://data");
  });
  started = started && manager.threads.start([&app, err = std::move(err), token]() mutable {
    run_session_reader(app, std::move(err), token, "ping://data");
  });
  started = started && manager.threads.start([&app, &child, token] {
    run_session_waiter(app, child, token, "ping://stopped");
  });
  if (!started) {
    child.end_child_of(token.generation);
    return fail("Failed to start ping: the program is ending");
  }
  return ok();
}

Outcome stop_ping(PingManager& manager) {
  manager.slot.stop_stream_session();
  manager.child.end_child();
  return ok();
}

VL_COMMAND_BLOCKING(start_ping) {
  auto& manager = inv.state<PingManager>();
  auto opts = inv.arg<PingOptions>("options");
  return start_ping(inv.app(), manager, opts);
}

VL_COMMAND_SYNC(stop_ping) { return stop_ping(inv.state<PingManager>()); }

}  // namespace vl
