#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace vl {

namespace {

#ifndef P_PIDFD
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);
#else
constexpr idtype_t kPidfdIdType = P_PIDFD;
#endif

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int decode_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// Our home folder: HOME when it is an absolute path, else the account's.
std::string home_folder() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return "/";
}

std::vector<std::string> child_environment(const SpawnOptions& opts) {
  std::vector<std::string> env{std::string("PATH=") + kChildPath, "HOME=" + home_folder(), "LANG=C.UTF-8"};
  if (opts.c_locale) env.emplace_back("LC_ALL=C");
  for (const auto& x : opts.env) {
    auto eq = x.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string_view name(x.data(), eq + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(x);
  }
  return env;
}

std::mutex g_found_mutex;
std::map<std::string, std::string, std::less<>> g_found;  // name -> absolute path

}  // namespace

std::optional<std::string> system_program(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  {
    std::lock_guard lock(g_found_mutex);
    if (auto it = g_found.find(name); it != g_found.end()) return it->second;
  }
  for (const char* folder : kSystemProgramFolders) {
    std::string path = std::string(folder) + "/" + std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) continue;
    std::lock_guard lock(g_found_mutex);
    g_found.emplace(std::string(name), path);
    return path;
  }
  return std::nullopt;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) terminate_and_reap();
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      in_(std::move(o.in_)),
      reaped_(std::exchange(o.reaped_, true)),
      status_(o.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0 && !reaped_) terminate_and_reap();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    in_ = std::move(o.in_);
    reaped_ = std::exchange(o.reaped_, true);
    status_ = o.status_;
  }
  return *this;
}

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const SpawnOptions& opts,
                                                std::string* error) {
  auto fail = [&](int err) -> std::optional<ChildProcess> {
    if (error) *error = std::strerror(err);
    return std::nullopt;
  };
  if (argv.empty() || argv[0].empty()) return fail(EINVAL);
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return fail(EINVAL);  // as a C string it would end there
  std::string program;
  if (argv[0].front() == '/') {
    program = argv[0];
  } else if (argv[0].find('/') != std::string::npos) {
    return fail(EINVAL);  // a relative path would depend on our working folder
  } else if (auto found = system_program(argv[0])) {
    program = *found;
  } else {
    return fail(ENOENT);
  }

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (opts.stdout_mode == ChildOutput::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (opts.stderr_mode == ChildOutput::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
  int in_pipe[2] = {-1, -1};
  if (opts.input && ::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd in_r(in_pipe[0]), in_w(in_pipe[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_r)
    posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_w)
    posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (err_w)
    posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors opened by libraries without O_CLOEXEC must not leak into the child either.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A new session makes the child the leader of its own process group too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  auto env = child_environment(opts);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(rc);

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_.reset(pidfd_open(pid));
  if (!child.pidfd_) {
    // Without a pidfd the pid is still ours until reaped; waitpid stays exact.
  }
  child.out_ = std::move(out_r);
  child.err_ = std::move(err_r);
  child.in_ = std::move(in_w);
  return child;
}

std::optional<int> ChildProcess::try_wait(bool* failed) {
  if (failed) *failed = false;
  if (reaped_) return status_;
  if (pid_ <= 0) {
    if (failed) *failed = true;
    return std::nullopt;
  }
  siginfo_t info{};
  int rc;
  do {
    rc = pidfd_ ? ::waitid(kPidfdIdType, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG)
                : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (failed) *failed = true;
    return std::nullopt;
  }
  if (info.si_pid == 0) return std::nullopt;
  reaped_ = true;
  status_ = decode_status(info);
  return status_;
}

int ChildProcess::wait() {
  if (reaped_) return status_;
  if (pid_ <= 0) return -1;
  siginfo_t info{};
  int rc;
  do {
    rc = pidfd_ ? ::waitid(kPidfdIdType, static_cast<id_t>(pidfd_.get()), &info, WEXITED)
                : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  reaped_ = true;
  status_ = rc == 0 ? decode_status(info) : -1;
  return status_;
}

void ChildProcess::kill() {
  if (pid_ <= 0 || reaped_) return;
  // The child leads its own group; until it is reaped its pid (and so the group id) cannot be
  // reused, so this reaches only the child and what it started.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

void ChildProcess::terminate_and_reap() {
  if (pid_ <= 0 || reaped_) return;
  kill();
  wait();
}

bool utf8_valid(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  utf8_lossy_append(s, out);
  return out;
}

void utf8_lossy_append(std::string_view s, std::string& out) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Find the longest valid sequence starting here (1 to 4 bytes).
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len && i + len <= n && utf8_valid(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
      while (i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && len > 1) {
        ++i;
        --len;
      }
    }
  }
}

void read_output_lines(int fd, const std::function<bool(std::string_view)>& on_line,
                       const std::function<bool()>& on_invalid) {
  char buf[8192];
  std::string pending;
  auto deliver = [&](std::string_view line) -> bool {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8_valid(line)) return on_invalid ? on_invalid() : true;
    return on_line(line);
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      bool go_on;
      if (pending.empty()) {
        go_on = deliver(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        go_on = deliver(pending);
        pending.clear();
      }
      if (!go_on) return;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty()) deliver(pending);
}

std::optional<RunResult> run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                     std::string* error, std::size_t max_output, const SpawnOptions& opts) {
  auto child = ChildProcess::spawn(argv, opts, error);
  if (!child) return std::nullopt;
  RunResult result;
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();
  if (UniqueFd in = child->take_stdin(); in && opts.input) {
    // Small inputs only (a few lines): written whole before the outputs are read.
    std::string_view left = *opts.input;
    while (!left.empty()) {
      ssize_t n = ::write(in.get(), left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  while (out || err) {
    pollfd fds[2];
    int nfds = 0;
    if (out) fds[nfds++] = {out.get(), POLLIN, 0};
    if (err) fds[nfds++] = {err.get(), POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    int rc = ::poll(fds, nfds, static_cast<int>(left.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (rc == 0) {
      result.timed_out = true;
      break;
    }
    for (int i = 0; i < nfds; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool is_out = out && fds[i].fd == out.get();
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (is_out ? out : err).reset();
        continue;
      }
      std::string& dst = is_out ? result.out : result.err;
      if (dst.size() < max_output) dst.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), max_output - dst.size()));
    }
  }
  if (result.timed_out) {
    child->terminate_and_reap();
    result.exit_code = child->wait();
    return result;
  }
  // Both pipes are closed: the child is ending; wait for it within what is left of the limit.
  for (;;) {
    if (auto st = child->try_wait()) {
      result.exit_code = *st;
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      child->terminate_and_reap();
      result.exit_code = child->wait();
      return result;
    }
    ::usleep(2000);
  }
}

}  // namespace vl
