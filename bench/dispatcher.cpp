// Dispatcher overhead: what a command costs before and after its body runs.
//
// Measures, with two synchronous commands: `parse_ports_spec` ("22,80-90,443", as the port
// field sends it while the user types) and `open_privacy_settings` (a body that does nothing,
// so its figures are the dispatcher's own cost):
//   - round trips through Dispatcher::submit, one at a time (the caller waits for each answer,
//     as a single interface call does): calls/s and the median and 99th-percentile latency;
//   - pipelined submits (many queued, answers counted): calls/s, the dispatcher thread's limit;
//   - Dispatcher::invoke on the calling thread (no queue, no thread hop): calls/s;
//   - the name lookup alone (find_command) over every registered name and over near-miss names
//     that must be refused, in ns per lookup, beside a std::unordered_map of the same names.
//
// How to read it: the interface sends a few calls per second at most; anything in the tens of
// thousands per second means the dispatcher never shows in a user's wait. The gap between the
// single round trip and invoke is the queue and the thread wake-up.
#include "bench_util.hpp"
#include "lib/dispatcher.hpp"
#include "lib/states.hpp"

#include <algorithm>
#include <condition_variable>
#include <unordered_map>

namespace {

struct NullSink : vl::EventSink {
  void emit(std::string_view, const vl::Json&) override {}
};

vl::Request make_request(const std::string& name, const vl::Json& payload, vl::Responder respond) {
  vl::Request req;
  req.name = name;
  req.payload = payload;
  req.window = vl::CallingWindow{"main", true};
  req.respond = std::move(respond);
  return req;
}

template <class Fn>
double ns_per_call(Fn&& fn, std::size_t n) {
  auto start = bench::Clock::now();
  for (std::size_t i = 0; i < n; ++i) fn(i);
  return bench::seconds_since(start) * 1e9 / static_cast<double>(n);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vorlinde-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  NullSink sink;
  vl::HeadlessShell shell;
  auto app = std::make_unique<vl::App>(sink, shell, dir / "data");
  vl::register_managed_states(*app);
  auto dispatcher = std::make_unique<vl::Dispatcher>(*app);

  std::mutex mu;
  std::condition_variable cv;
  std::size_t answered = 0;
  auto count = [&](const vl::Outcome&) {
    std::lock_guard lock(mu);
    ++answered;
    cv.notify_all();
  };
  auto wait_answered = [&](std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answered >= n; });
  };

  auto measure = [&](const std::string& name, const vl::Json& payload, std::size_t n) {
    bench::title(("dispatcher: " + name + " " + payload.dump()).c_str());
    std::vector<double> lat;
    lat.reserve(n);
    answered = 0;
    auto start = bench::Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
      auto t0 = bench::Clock::now();
      dispatcher->submit(make_request(name, payload, count));
      wait_answered(i + 1);
      lat.push_back(bench::seconds_since(t0) * 1e6);
    }
    double single = bench::seconds_since(start);
    std::sort(lat.begin(), lat.end());
    bench::row("submit, one round trip at a time", n / single, "calls/s", 0);
    bench::row("  median latency", lat[lat.size() / 2], "us", 1);
    bench::row("  99th percentile latency", lat[lat.size() * 99 / 100], "us", 1);

    std::size_t queued = 4 * n;
    answered = 0;
    start = bench::Clock::now();
    for (std::size_t i = 0; i < queued; ++i) dispatcher->submit(make_request(name, payload, count));
    wait_answered(queued);
    bench::row("submit, " + std::to_string(queued) + " queued", queued / bench::seconds_since(start), "calls/s", 0);

    double invoke_ns = ns_per_call([&](std::size_t) {
      auto req = make_request(name, payload, [](const vl::Outcome& o) { bench::keep(o); });
      dispatcher->invoke(req);
    }, 4 * n);
    bench::row("invoke on the calling thread", 1e9 / invoke_ns, "calls/s", 0);
    bench::row("  time per call", invoke_ns / 1000, "us", 2);
  };
  measure("parse_ports_spec", {{"spec", "22,80-90,443"}}, 5000);
  measure("open_privacy_settings", vl::Json::object(), 50000);

  bench::title("dispatcher: command name lookup");
  auto names = vl::command_names();
  std::vector<std::string> misses;
  for (auto n : names) {
    std::string s(n);
    misses.push_back(s + " ");
    misses.push_back(s.substr(0, s.size() - 1));
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    misses.push_back(s);
  }
  bench::note("registered commands: " + std::to_string(names.size()));
  constexpr std::size_t kLookups = 5'000'000;
  double hit = ns_per_call([&](std::size_t i) { bench::keep(vl::find_command(names[i % names.size()])); }, kLookups);
  double miss = ns_per_call([&](std::size_t i) { bench::keep(vl::find_command(misses[i % misses.size()])); }, kLookups);
  std::unordered_map<std::string_view, int> map;
  for (auto n : names) map.emplace(n, 0);
  double ref = ns_per_call([&](std::size_t i) { bench::keep(map.find(names[i % names.size()])); }, kLookups);
  bench::row("find_command, known name", hit, "ns", 1);
  bench::row("find_command, near-miss name (refused)", miss, "ns", 1);
  bench::row("reference: std::unordered_map::find", ref, "ns", 1);

  dispatcher.reset();
  app->shutdown();
  app.reset();
  std::filesystem::remove_all(dir);
}
