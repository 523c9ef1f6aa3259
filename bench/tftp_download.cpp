// TFTP download of 64 MiB beside tftpd-hpa, both driven by the tftp-hpa client, on a quiet and on
// a loaded machine.
//
// Measures: the wall time of `tftp -m binary 127.0.0.1 PORT -c get big.bin` (lock-step, 512-byte
// blocks, one ACK per block) against our server (`tftp_start` through the real command path)
// and against `in.tftpd -L` (tftpd-hpa in the foreground, serving the same folder), alternately,
// five rounds each (the peer is sometimes fast, sometimes slow, as the scheduler places it), and
// the CPU time each server spent on it: ours is this process's own time (the client is a child),
// tftpd-hpa's is its listener's with the children it forked per request and reaped.
// Two modes: quiet (whatever else the machine runs), and loaded, with as many CPU-bound
// processes as the machine has cores, at normal priority, started before the rounds and killed
// after them. Printed per mode: median seconds and CPU seconds per side, their ratios
// ours / tftpd-hpa, and whether every copy matched the file byte for byte.
//
// The program runs in a network namespace of its own (it unshares at start, as root).
#include "bench_pair.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <random>
#include <thread>

namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr int kRounds = 5;
constexpr std::uint16_t kOurPort = 6969, kPeerPort = 6970;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A control group that counts the CPU time of a process and of every process it forks, those that
// have ended included (tftpd-hpa serves each request from a child it does not wait for, so its own
// figures never hold the children's time). Removed at the end; `ok()` is false where no group can
// be made (no cgroup file system, or not root).
class CpuGroup {
 public:
  CpuGroup() {
    const std::string name = "vorlinde-bench-tftp-" + std::to_string(::getpid());
    struct Kind {
      const char* root;
      const char* usage;
      double per_second;
    } kinds[] = {{"/sys/fs/cgroup/cpuacct", "cpuacct.usage", 1e9},  // version 1: nanoseconds
                 {"/sys/fs/cgroup", "cpu.stat", 1e6},                // version 2: usage_usec
                 {"/sys/fs/cgroup/unified", "cpu.stat", 1e6}};
    for (const auto& k : kinds) {
      std::filesystem::path dir = std::filesystem::path(k.root) / name;
      if (!std::filesystem::exists(std::filesystem::path(k.root) / k.usage) &&
          !std::filesystem::exists(std::filesystem::path(k.root) / "cgroup.procs"))
        continue;
      if (::mkdir(dir.c_str(), 0755) != 0 || !std::filesystem::exists(dir / k.usage)) {
        ::rmdir(dir.c_str());
        continue;
      }
      dir_ = dir;
      usage_ = k.usage;
      per_second_ = k.per_second;
      return;
    }
  }
  ~CpuGroup() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());  // empty by then: its processes have ended
  }
  CpuGroup(const CpuGroup&) = delete;
  CpuGroup& operator=(const CpuGroup&) = delete;

  bool ok() const { return !dir_.empty(); }
  bool add(pid_t pid) const {
    std::ofstream procs(dir_ / "cgroup.procs");
    procs << pid << std::flush;
    return static_cast<bool>(procs);
  }
  double seconds() const {
    std::ifstream in(dir_ / usage_);
    std::string word;
    double value = 0;
    if (usage_ == "cpu.stat") {
      while (in >> word)
        if (word == "usage_usec") in >> value;
    } else {
      in >> value;
    }
    return value / per_second_;
  }

 private:
  std::filesystem::path dir_;
  std::string usage_;
  double per_second_ = 1;
};

struct Download {
  double seconds = 0;
  double cpu = 0;  // of the serving side
  bool same = false;
};

// One download; its time, the server's CPU time and whether the copy is identical, or nothing
// when the client failed. `server_cpu` reads the serving side's CPU seconds so far.
template <class Cpu>
std::optional<Download> download(std::uint16_t port, const std::filesystem::path& out, const std::string& want,
                                 Cpu server_cpu) {
  std::filesystem::remove(out);
  const double cpu_before = server_cpu();
  auto run = bench::run_peer({"tftp", "-m", "binary", "127.0.0.1", std::to_string(port), "-c", "get", "big.bin",
                              out.string()},
                             std::chrono::seconds(300));
  if (!run) return std::nullopt;
  if (run->result.exit_code != 0) {
    bench::note("tftp client failed: " + run->result.err);
    return std::nullopt;
  }
  // The server's last steps (tftpd-hpa: its child's exit and reaping) follow the client's end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return Download{run->seconds, server_cpu() - cpu_before, read_all(out) == want};
}

bool port_bound(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  std::string l;
  while (std::getline(in, l))
    if (auto at = l.find(hex); at != std::string::npos && at < 30) return true;
  return false;
}

}  // namespace

int main() {
  bench::title("tftp: 64 MiB download with the tftp-hpa client, 512-byte blocks; ours vs tftpd-hpa");
  if (!bench::own_network_namespace()) return 0;

  char tmpl[] = "/tmp/vorlinde-bench-tftp-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  auto served = dir / "served";
  std::filesystem::create_directory(served);
  ::chmod(served.c_str(), 0755);
  std::string want(kSize, '\0');
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
    auto v = rng();
    std::memcpy(want.data() + i, &v, 8);
  }
  {
    std::ofstream f(served / "big.bin", std::ios::binary);
    f.write(want.data(), static_cast<std::streamsize>(want.size()));
  }
  ::chmod((served / "big.bin").c_str(), 0644);

  bench::BenchApp app;
  auto started = app.call("tftp_start", {{"dir", served.string()}, {"port", kOurPort}, {"writable", false}});
  if (!started.ok()) bench::note("tftp_start failed: " + started.error_text());

  const char* tftpd = ::access("/usr/sbin/in.tftpd", X_OK) == 0 ? "/usr/sbin/in.tftpd" : nullptr;
  pid_t peer = -1;
  CpuGroup peer_cpu;
  bool peer_cpu_counted = false;
  if (tftpd) {
    peer = ::fork();
    if (peer == 0) {
      // All IPv4 addresses of the namespace, as ours binds: a literal loopback address is not
      // resolved where no other interface has an address.
      std::string addr = ":" + std::to_string(kPeerPort);
      ::execl(tftpd, tftpd, "-L", "-4", "-u", "nobody", "-a", addr.c_str(), "-s", served.c_str(), nullptr);
      ::_exit(127);
    }
    // Before its first request, so every child it forks is counted too.
    peer_cpu_counted = peer > 0 && peer_cpu.ok() && peer_cpu.add(peer);
    if (!peer_cpu_counted) bench::note("tftpd-hpa's CPU time: not measured (no control group could be made)");
    for (auto until = bench::Clock::now() + std::chrono::seconds(5); !port_bound(kPeerPort) && bench::Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!port_bound(kPeerPort)) bench::note("in.tftpd did not bind its port within 5 s");
  } else {
    bench::note("peer in.tftpd: not run (not installed; scripts/setup installs tftpd-hpa)");
  }

  bool same = true;
  auto rounds = [&](const char* mode) {
    std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
    for (int r = 0; r < kRounds; ++r) {
      // Alternating runs, each side first in every other round.
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (r % 2 == 0)) {
          if (started.ok())
            if (auto d = download(kOurPort, dir / "ours.bin", want, bench::own_cpu_seconds))
              ours.push_back(d->seconds), ours_cpu.push_back(d->cpu), same &= d->same;
        } else if (peer > 0 && port_bound(kPeerPort)) {
          if (auto d = download(kPeerPort, dir / "theirs.bin", want, [&peer_cpu] { return peer_cpu.seconds(); })) {
            theirs.push_back(d->seconds), same &= d->same;
            if (peer_cpu_counted) theirs_cpu.push_back(d->cpu);
          }
        }
      }
    }
    bench::note(std::string(mode) + ":");
    if (!ours.empty()) bench::row("vorlinde tftp server, median", bench::median(ours), "s", 2);
    if (!theirs.empty()) bench::row("tftpd-hpa, median", bench::median(theirs), "s", 2);
    if (!ours.empty() && !theirs.empty())
      bench::row("ratio vorlinde / tftpd-hpa (goal <= 1.0)", bench::median(ours) / bench::median(theirs), "", 3);
    if (!ours_cpu.empty()) bench::row("vorlinde CPU, median", bench::median(ours_cpu), "s", 2);
    if (!theirs_cpu.empty()) bench::row("tftpd-hpa CPU (with its children), median", bench::median(theirs_cpu), "s", 2);
    if (!ours_cpu.empty() && !theirs_cpu.empty() && bench::median(theirs_cpu) > 0)
      bench::row("CPU ratio vorlinde / tftpd-hpa", bench::median(ours_cpu) / bench::median(theirs_cpu), "", 3);
  };
  rounds("quiet (other programs of the machine keep running)");
  {
    bench::Load load;
    rounds(load.describe().c_str());
  }
  bench::note(std::string("every copy identical to the file: ") + (same ? "yes" : "no"));

  if (peer > 0) {
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
}
