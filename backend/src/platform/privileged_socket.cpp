#include "platform/privileged_socket.hpp"

#include "platform/privilege.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace vl {

namespace {

constexpr const char* kHelperName = "vorlinde-netcap";
// The helper answers within milliseconds; this only bounds a hung one.
constexpr auto kHelperLimit = std::chrono::seconds(5);

int open_dhcp_from_kernel(const std::string& interface) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  int one = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(68);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(), static_cast<socklen_t>(interface.size())) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
    return -1;
  return fd.release();
}

// Reads the helper's first message: a 32-bit error number, with a socket attached when it hands
// one over.
std::optional<std::pair<int, UniqueFd>> read_answer(int channel) {
  auto deadline = std::chrono::steady_clock::now() + kHelperLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{channel, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    break;
  }
  std::int32_t err = 0;
  iovec iov{&err, sizeof err};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(channel, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  UniqueFd fd;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      int received;
      std::memcpy(&received, CMSG_DATA(c), sizeof received);
      fd.reset(received);
    }
  }
  if (n != static_cast<ssize_t>(sizeof err) || (msg.msg_flags & MSG_CTRUNC)) return std::nullopt;
  if (err != 0) fd.reset();
  return std::make_pair(static_cast<int>(err), std::move(fd));
}

// Waits for the helper to end, killing it when it has not after `grace`.
void reap(pid_t pid, std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  for (;;) {
    pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (rc == pid || (rc < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

struct HelperRun {
  HelperOutcome outcome = HelperOutcome::Failed;
  int err = 0;      // the helper's error number when it answered one
  UniqueFd fd;      // the socket it handed over
  UniqueFd channel; // our end of the pair, while the helper runs on
  pid_t pid = -1;   // the helper, still to be reaped, when `channel` is kept
};

// Runs the helper with `request` for `interface` and reads its answer. With `keep`, a helper that
// answered 0 is left running on the channel (a relay); otherwise it is reaped here.
HelperRun ask_helper(const char* request, const std::string& interface, bool keep) {
  HelperRun run;
  const std::string path = capability_helper_path().string();
  if (path.empty() || ::access(path.c_str(), F_OK) != 0) {
    run.outcome = HelperOutcome::Missing;
    return run;
  }

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return run;
  UniqueFd ours(pair[0]), theirs(pair[1]);

  // The helper's standard input is its end of the pair; it gets no environment at all.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  std::string req = request, name = interface;
  std::vector<char*> argv{const_cast<char*>(path.c_str()), req.data(), name.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  theirs.reset();
  if (rc != 0) {
    // The kernel decides who may run it: a helper of another user or group is refused here.
    run.outcome = rc == ENOENT ? HelperOutcome::Missing : needs_privilege(rc) ? HelperOutcome::NotPermitted : HelperOutcome::Failed;
    run.err = rc;
    return run;
  }

  auto answer = read_answer(ours.get());
  const bool relaying = keep && answer && answer->first == 0;
  if (!relaying) {
    ours.reset();  // a relay that was not wanted ends with its channel
    reap(pid, answer ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0));
  }
  if (!answer) return run;
  auto& [err, fd] = *answer;
  if (err == 0) {
    run.outcome = HelperOutcome::Answered;
    run.fd = std::move(fd);
    if (relaying) {
      run.channel = std::move(ours);
      run.pid = pid;
    }
    return run;
  }
  run.outcome = needs_privilege(err) ? HelperOutcome::WithoutCapability : HelperOutcome::Answered;
  run.err = err;
  return run;
}

std::string helper_note(HelperOutcome outcome) {
  const std::string path = capability_helper_path().string();
  switch (outcome) {
    case HelperOutcome::Missing:
      return "; the capability helper " + path + " is not installed";
    case HelperOutcome::NotPermitted:
      return "; the capability helper " + path +
             " may only be run by the user or group it was installed for (make run grants it to yours)";
    case HelperOutcome::WithoutCapability:
      return "; the capability helper " + path + " holds no capabilities (make run grants them to it for your group)";
    case HelperOutcome::Failed:
      return "; the capability helper " + path + " did not answer";
    case HelperOutcome::NotAsked:
    case HelperOutcome::Answered:
      break;
  }
  return "";
}

// The error for a helper run that gave nothing: the helper's own error where it had one that
// stands, otherwise the kernel's first refusal `err` with what the helper did.
[[noreturn]] void throw_helper_failure(const HelperRun& run, int err) {
  if (run.outcome == HelperOutcome::Answered) throw PrivilegedSocketError(run.err, run.outcome, "");
  int shown = run.outcome == HelperOutcome::WithoutCapability ? run.err : err;
  throw PrivilegedSocketError(shown, run.outcome, helper_note(run.outcome));
}

}  // namespace

std::filesystem::path capability_helper_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  return self.parent_path() / kHelperName;
}

UniqueFd open_dhcp_client_socket(const std::string& interface) {
  UniqueFd fd(open_dhcp_from_kernel(interface));
  if (fd) return fd;
  const int err = errno;
  if (!needs_privilege(err) || ::geteuid() == 0) throw PrivilegedSocketError(err, HelperOutcome::NotAsked, "");
  HelperRun run = ask_helper("dhcp", interface, false);
  if (run.fd) return std::move(run.fd);
  if (run.outcome == HelperOutcome::Answered && run.err == 0) run.outcome = HelperOutcome::Failed;  // no socket came
  throw_helper_failure(run, err);
}

DiscoveryRelay::DiscoveryRelay(const std::string& interface) {
  HelperRun run = ask_helper("discovery", interface, true);
  if (!run.channel) {
    // The kernel refused us the capture socket, or we would not be asking.
    if (run.outcome == HelperOutcome::Answered && run.err == 0) run.outcome = HelperOutcome::Failed;
    throw_helper_failure(run, EPERM);
  }
  channel_ = std::move(run.channel);
  pid_ = run.pid;
}

DiscoveryRelay::DiscoveryRelay(DiscoveryRelay&& other) noexcept
    : channel_(std::move(other.channel_)), pid_(other.pid_) {
  other.pid_ = -1;
}

DiscoveryRelay::~DiscoveryRelay() {
  channel_.reset();  // the helper ends as soon as it sees its channel close
  if (pid_ > 0) reap(pid_, std::chrono::milliseconds(1000));
}

}  // namespace vl
