// Runs one command of the program through its dispatcher, as the window would, and prints what
// happens as JSON lines: first {"ok":...,"answer":...} or {"ok":false,"error":...}, then every
// event as {"event":name,"payload":...}. It ends when its standard input closes (or after a
// minute), after calling the stop command if one was given.
//
// The tests start it as an ordinary user, so that the tools run with exactly the rights such a
// user has: usage: vorlinde_tool_runner COMMAND ARGS-JSON [STOP-COMMAND]
#include "support/test_app.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

std::mutex out_mu;

void print_line(const vl::Json& line) {
  std::lock_guard lock(out_mu);
  std::cout << line.dump() << std::endl;
}

// Waits until standard input reaches its end, at most `limit`.
void wait_for_stdin_end(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{0, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0) return;
    if (rc == 0) continue;
    char buf[256];
    if (::read(0, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: vorlinde_tool_runner COMMAND ARGS-JSON [STOP-COMMAND]\n";
    return 2;
  }
  vl::Json args = vl::Json::parse(argv[2], nullptr, false);
  if (args.is_discarded()) {
    std::cerr << "vorlinde_tool_runner: ARGS-JSON is not JSON\n";
    return 2;
  }
  vl::test::TestApp app;
  std::atomic<bool> done{false};
  std::thread events([&] {
    std::size_t printed = 0;
    for (bool last = false; !last;) {
      last = done;
      app.sink().wait_for([&](const auto& evs) { return evs.size() > printed || done; }, std::chrono::milliseconds(50));
      auto evs = app.sink().events();
      for (; printed < evs.size(); ++printed)
        print_line({{"event", evs[printed].name}, {"payload", evs[printed].payload}});
    }
  });
  auto out = app.call(argv[1], args);
  if (out.ok())
    print_line({{"ok", true}, {"answer", out.json()}});
  else
    print_line({{"ok", false}, {"error", out.error_text()}});
  wait_for_stdin_end(std::chrono::minutes(1));
  if (argc == 4) {
    app.call(argv[3]);
    // The tool ends after the stop (a trace finishes its round first): wait for its "stopped"
    // event, or until its events settle.
    auto stopped = [](const auto& evs) {
      return !evs.empty() && evs.back().name.size() > 9 && evs.back().name.ends_with("://stopped");
    };
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (std::size_t seen = app.sink().events().size(); std::chrono::steady_clock::now() < limit;) {
      if (!app.sink().wait_for([&](const auto& evs) { return evs.size() > seen; }, std::chrono::milliseconds(1500))) break;
      if (stopped(app.sink().events())) break;
      seen = app.sink().events().size();
    }
  }
  done = true;
  events.join();
  return 0;
}
