// Helpers of the benchmarks that set one of our commands beside a peer tool doing the same work:
// a whole application without a window whose events go to a callback, and the printing of both
// sides' medians, their ratio and whether the two found the same thing.
#pragma once

#include "bench_util.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/states.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace bench {

// The managed states, runtime and dispatcher of the program, with a data folder of its own under
// /tmp (removed at the end). Threads it starts stay in the network namespace of the thread that
// made it. Every event goes to `on_event` (from the emitting thread).
class BenchApp {
 public:
  using OnEvent = std::function<void(std::string_view name, const vl::Json& payload)>;
  explicit BenchApp(OnEvent on_event = {}) : sink_(std::move(on_event)) {
    char tmpl[] = "/tmp/vorlinde-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    app_ = std::make_unique<vl::App>(sink_, shell_, dir_ / "data");
    vl::register_managed_states(*app_);
    dispatcher_ = std::make_unique<vl::Dispatcher>(*app_);
  }
  ~BenchApp() {
    dispatcher_.reset();
    app_->shutdown();
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  // One command as the interface sends it; waits for its answer.
  vl::Outcome call(const std::string& name, vl::Json args = vl::Json::object()) {
    return call(name, std::move(args), nullptr);
  }
  // The same, and `answered` (where given) gets the moment the dispatcher handed the answer over,
  // as the window's bridge receives it: before this helper copies it for the caller, which for a
  // large answer takes milliseconds that are the benchmark's own.
  vl::Outcome call(const std::string& name, vl::Json args, Clock::time_point* answered) {
    auto promise = std::make_shared<std::promise<vl::Outcome>>();
    auto future = promise->get_future();
    vl::Request req;
    req.name = name;
    req.payload = std::move(args);
    req.window = vl::CallingWindow{"main", true};
    req.respond = [promise, answered](const vl::Outcome& o) {
      if (answered) *answered = Clock::now();
      promise->set_value(o);
    };
    dispatcher_->submit(std::move(req));
    return future.get();
  }

 private:
  struct Sink : vl::EventSink {
    explicit Sink(OnEvent f) : on_event(std::move(f)) {}
    void emit(std::string_view name, const vl::Json& payload) override {
      if (on_event) on_event(name, payload);
    }
    OnEvent on_event;
  };
  std::filesystem::path dir_;
  Sink sink_;
  vl::HeadlessShell shell_;
  std::unique_ptr<vl::App> app_;
  std::unique_ptr<vl::Dispatcher> dispatcher_;
};

// Moves the whole program into a network namespace of its own with its loopback up, so that its
// peers and ours talk over a network no one else uses; false (and says why) when that fails.
inline bool own_network_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    note(std::string("not run: a network namespace of its own needs root (") + std::strerror(errno) + ")");
    return false;
  }
  auto up = run_peer({"ip", "link", "set", "lo", "up"}, std::chrono::seconds(5));
  if (!up || up->result.exit_code != 0) {
    note("not run: the namespace's loopback could not be brought up");
    return false;
  }
  return true;
}

// The timings of both sides and whether every pair of results agreed.
struct Pair {
  std::string ours_label, peer_label, unit = "s";
  std::vector<double> ours, peer;
  bool same = true;
  std::string differences;  // the first disagreement, shown when `same` is false
  std::vector<double> ours_cpu{}, peer_cpu{};  // CPU seconds per run, where measured
  double goal = 0;                             // the ratio to stay at or below, where there is one

  void differ(const std::string& what) {
    if (same) differences = what;
    same = false;
  }

  // Both medians, the ratio ours / peer (lower is better) and the agreement.
  void print() const {
    if (!ours.empty())
      row(ours_label + ", median of " + std::to_string(ours.size()), median(ours) * 1000, ("m" + unit).c_str(), 2);
    if (!peer.empty())
      row(peer_label + ", median of " + std::to_string(peer.size()), median(peer) * 1000, ("m" + unit).c_str(), 2);
    if (!ours.empty() && !peer.empty() && median(peer) > 0) {
      const double ratio = median(ours) / median(peer);
      if (goal > 0) {
        char text[64];
        std::snprintf(text, sizeof text, " (goal <= %.2f: %s)", goal, ratio <= goal ? "met" : "not met");
        row("ratio ours / " + peer_label + text, ratio, "", 3);
      } else {
        row("ratio ours / " + peer_label, ratio, "", 3);
      }
    }
    if (!ours_cpu.empty()) row(ours_label + ", CPU median", median(ours_cpu), "s", 3);
    if (!peer_cpu.empty()) row(peer_label + ", CPU median", median(peer_cpu), "s", 3);
    if (ours.empty() || peer.empty())
      note("same result: not compared (a side did not run)");
    else
      note(std::string("same result: ") + (same ? "yes" : "no (" + differences + ")"));
  }
};

}  // namespace bench
