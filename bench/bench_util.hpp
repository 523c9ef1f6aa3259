// Small helpers shared by the benchmark programs: a clock, the process's memory figures, a
// peer-tool runner, aligned output and the network pieces of the benchmarks that run in
// namespaces of their own. Header only, so every bench_*.cpp stays one program.
#pragma once

#include "platform/process.hpp"
#include "support/netns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}
inline long rss_kib() { return status_kib("VmRSS"); }
inline long peak_rss_kib() { return status_kib("VmHWM"); }

// Keeps the optimiser from dropping a computation whose result is otherwise unused.
template <class T>
inline void keep(const T& v) {
  asm volatile("" : : "g"(&v) : "memory");
}

// CPU seconds (user and system) of this process's own threads, and of its children that have
// ended and been waited for (a peer tool run by `run_peer` counts once it has ended).
inline double cpu_seconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
inline double own_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }
inline double children_cpu_seconds() { return cpu_seconds(RUSAGE_CHILDREN); }

// A busy machine: as many CPU-bound processes as the machine has cores, at normal priority, for
// as long as the value lives. They are killed when it goes out of scope, also on an early return
// or an exception, and by the kernel when the thread that made them ends (a crash, a signal, the
// time limit of `make bench`), so none outlives the benchmark. Make it on the main thread.
class Load {
 public:
  Load() {
    const pid_t parent = ::getpid();
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);  // the parent ended before the line above
        for (;;) asm volatile("" ::: "memory");  // spins; calls nothing after the fork
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;
  std::size_t size() const { return pids_.size(); }
  std::string describe() const {
    return "loaded (" + std::to_string(size()) + " CPU-bound processes, normal priority)";
  }

 private:
  std::vector<pid_t> pids_;
};

inline void title(const char* text) { std::printf("\n== %s\n", text); }

// One result line: a label padded to 44 columns, a right-aligned figure and its unit.
inline void row(const std::string& label, double value, const char* unit, int decimals = 1) {
  std::printf("  %-44s %14.*f  %s\n", label.c_str(), decimals, value, unit);
}
inline void note(const std::string& text) { std::printf("  %s\n", text.c_str()); }

// Runs a peer tool to its end (as a child of this process) and answers its wall time in
// seconds with its output, or nothing when it is not installed or failed.
struct PeerRun {
  double seconds = 0;
  vl::RunResult result;
};
inline std::optional<PeerRun> run_peer(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                       const std::optional<std::string>& input = std::nullopt) {
  vl::SpawnOptions opts;
  opts.input = input;
  std::string error;
  auto start = Clock::now();
  auto r = vl::run_program(argv, limit, &error, 4 << 20, opts);
  double s = seconds_since(start);
  if (!r || r->timed_out || r->exit_code == 127) {
    note("peer " + argv[0] + ": not run (" + (r ? (r->timed_out ? "time limit" : "not installed") : error) + ")");
    return std::nullopt;
  }
  return PeerRun{s, std::move(*r)};
}

// As `run_peer`, but the peer stays in this program's session. `run_peer` starts a peer in a
// session of its own, and where the kernel groups the scheduling of each session (autogroup, on by
// default on Debian), a peer there gets a whole group's share of the processor while this program
// shares its group with the `Load` it made: the peer would escape the load that ours bears. Run
// beside a `Load`, a peer started here competes with it exactly as ours does.
inline std::optional<PeerRun> run_peer_alongside(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]), ::close(out[1]);
    return std::nullopt;
  }
  // posix_spawnp as `vl::run_program` starts a child, without its new session.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  auto start = Clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]), ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]), ::close(err[0]);
    note("peer " + argv[0] + ": not run (" + std::strerror(rc) + ")");
    return std::nullopt;
  }
  PeerRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.result.out, &run.result.err};
  const auto until = start + limit;
  for (int open = 2; open > 0;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      run.result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        into[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.seconds = seconds_since(start);
  run.result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (run.result.timed_out || run.result.exit_code == 127) {
    note("peer " + argv[0] + ": not run (" + (run.result.timed_out ? "time limit" : "not installed") + ")");
    return std::nullopt;
  }
  return run;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The two medians of alternating runs and their ratio (ours / peer; below 1 means ours is faster).
inline void side_by_side(const std::string& ours_label, const std::vector<double>& ours,
                         const std::string& peer_label, const std::vector<double>& peer) {
  if (!ours.empty()) row(ours_label + ", median", median(ours), "s", 3);
  if (!peer.empty()) row(peer_label + ", median", median(peer), "s", 3);
  if (!ours.empty() && !peer.empty() && median(peer) > 0)
    row("ratio vorlinde / " + peer_label, median(ours) / median(peer), "", 2);
}

inline std::string yes_no(bool b) { return b ? "yes" : "no"; }

// Says why the benchmark did not run; answers the program's exit code (0: not running is no failure).
inline int not_run(const std::string& why) {
  note("not run: " + why);
  return 0;
}

// True when this program may build network namespaces; otherwise says that the benchmark did not run.
inline bool can_build_namespaces() {
  if (::geteuid() == 0) return true;
  not_run("building network namespaces needs root");
  return false;
}

// Moves this thread into `ns` until the answer goes out of scope (threads it starts meanwhile,
// such as an App's runtime, stay there); nothing, and says that the benchmark did not run, when
// that fails.
inline std::unique_ptr<vl::test::NsEnter> enter(const vl::test::NetNs& ns,
                                                const std::string& what = "the scanner's namespace") {
  auto in = std::make_unique<vl::test::NsEnter>(ns);
  if (in->ok()) return in;
  not_run("could not enter " + what);
  return nullptr;
}

// A non-blocking TCP socket listening on `port` of `address` (host order), or -1.
inline int listen_tcp(int port, in_addr_t address = INADDR_ANY) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The ports nmap's normal output lists as open ("22/tcp open ssh").
inline std::set<int> nmap_open_ports(const std::string& out) {
  std::set<int> open;
  std::regex re(R"((\d+)/tcp\s+open\s)");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) open.insert(std::stoi((*it)[1]));
  return open;
}

}  // namespace bench
