#include "ping/ping.hpp"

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

std::string trim_unicode(std::string_view s) {
  // Decode the code point at [i] and report its length; white space per Unicode's White_Space.
  auto ws_len_at = [&](std::size_t i) -> std::size_t {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto rest = s.substr(i);
    static constexpr std::string_view multi[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto m : multi)
      if (rest.starts_with(m)) return m.size();
    return 0;
  };
  std::size_t b = 0;
  while (b < s.size()) {
    auto n = ws_len_at(b);
    if (!n) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back over one code point and test it.
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    if (ws_len_at(k) != e - k) break;
    e = k;
  }
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> ping_argv(const std::string& host, const PingOptions& opts) {
  std::vector<std::string> argv{"ping"};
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
