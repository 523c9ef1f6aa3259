// Port scan throughput on loopback, through the real command path.
//
// Measures: `port_scan` called exactly as the interface calls it (App + managed states +
// Dispatcher::submit, answer awaited) over 1024 consecutive ports of 127.0.0.1, one in eight of
// them listening (accepted and closed by a thread of this program), the rest refused by the
// kernel. Printed: wall time per scan and ports per second (median and best of the rounds), and
// whether the open ports found match the listeners. Beside it the same range through
// `nc -z` (netcat-openbsd, one connect after another) and, when installed, `nmap -sT`.
//
// How to read it: loopback answers at once, so this is the cost of our own machinery (100
// connects in flight, the coroutine per probe, the answer rows). A filtered port on a real
// network costs the time-out instead; ports/s there is about 100 / time-out.
#include "bench_pair.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace {

constexpr int kBase = 20000, kCount = 1024, kEvery = 8, kRounds = 7;

}  // namespace

int main() {
  std::vector<pollfd> fds;
  for (int p = kBase; p < kBase + kCount; p += kEvery)
    if (int fd = bench::listen_tcp(p, INADDR_LOOPBACK); fd >= 0) fds.push_back({fd, POLLIN, 0});
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    while (!stop)
      if (::poll(fds.data(), fds.size(), 50) > 0)
        for (auto& p : fds)
          if (p.revents & POLLIN)
            for (int c; (c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(c);
  });

  bench::BenchApp app;

  std::vector<std::uint16_t> ports;
  for (int p = kBase; p < kBase + kCount; ++p) ports.push_back(static_cast<std::uint16_t>(p));
  vl::Json args = {{"target", "127.0.0.1"}, {"ports", ports}, {"timeoutMs", 1000}};

  bench::title("port_scan: 1024 ports of 127.0.0.1, one in eight listening");
  std::vector<double> times;
  std::size_t found = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto start = bench::Clock::now();
    vl::Outcome out = app.call("port_scan", args);
    times.push_back(bench::seconds_since(start));
    if (!out.ok()) {
      bench::note("port_scan failed: " + out.error_text());
      break;
    }
    found = std::count_if(out.json().begin(), out.json().end(), [](const vl::Json& row) { return row["open"] == true; });
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    bench::row("vorlinde port_scan, median wall time", times[times.size() / 2] * 1000, "ms", 2);
    bench::row("vorlinde port_scan, median", kCount / times[times.size() / 2], "ports/s", 0);
    bench::row("vorlinde port_scan, best", kCount / times.front(), "ports/s", 0);
    bench::note("open ports found: " + std::to_string(found) + " of " + std::to_string(fds.size()) + " listening");
  }

  std::string range = std::to_string(kBase) + "-" + std::to_string(kBase + kCount - 1);
  if (auto nc = bench::run_peer({"nc", "-z", "-v", "-w", "1", "127.0.0.1", range}, std::chrono::seconds(30))) {
    std::string all = nc->result.out + nc->result.err;
    std::size_t open = 0;
    for (std::size_t i = 0; (i = all.find("succeeded", i)) != std::string::npos; ++i) ++open;
    bench::row("peer nc -z, wall time", nc->seconds * 1000, "ms", 2);
    bench::row("peer nc -z", kCount / nc->seconds, "ports/s", 0);
    bench::note("nc open ports found: " + std::to_string(open));
  }
  if (auto nmap = bench::run_peer({"nmap", "-sT", "-Pn", "-n", "-T5", "-p", range, "127.0.0.1"}, std::chrono::seconds(30))) {
    bench::row("peer nmap -sT -T5, wall time", nmap->seconds * 1000, "ms", 2);
    bench::row("peer nmap -sT -T5", kCount / nmap->seconds, "ports/s", 0);
  }

  stop = true;
  acceptor.join();
  for (auto& p : fds) ::close(p.fd);
}
