#include "platform/privileged_socket.hpp"

#include "platform/privilege.hpp"

#include <linux/if_packet.h>
#include <net/if.h>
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
#include <vector>

namespace vl {

namespace {

constexpr const char* kHelperName = "vorlinde-netcap";
// The helper opens one socket and exits within milliseconds; this only bounds a hung one.
constexpr auto kHelperLimit = std::chrono::seconds(5);

// The kernel's socket, or -1 with errno set.
int open_from_kernel(PrivilegedSocketKind kind, const std::string& interface) {
  switch (kind) {
    case PrivilegedSocketKind::RawIcmp4:
      return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    case PrivilegedSocketKind::RawIcmp6:
      return ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    case PrivilegedSocketKind::RawUdp4:
      return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    case PrivilegedSocketKind::RawUdp6:
      return ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    case PrivilegedSocketKind::Packet: {
      UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
      if (!fd) return -1;
      unsigned index = ::if_nametoindex(interface.c_str());
      if (index == 0) return -1;
      sockaddr_ll sll{};
      sll.sll_family = AF_PACKET;
      sll.sll_ifindex = static_cast<int>(index);
      if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) return -1;
      return fd.release();
    }
    case PrivilegedSocketKind::DhcpClient: {
      UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      if (!fd) return -1;
      int one = 1;
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(68);
      if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
          ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
          ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        return -1;
      return fd.release();
    }
  }
  errno = EINVAL;
  return -1;
}

const char* helper_request(PrivilegedSocketKind kind) {
  switch (kind) {
    case PrivilegedSocketKind::RawIcmp4: return "icmp4";
    case PrivilegedSocketKind::RawIcmp6: return "icmp6";
    case PrivilegedSocketKind::RawUdp4: return "udp4";
    case PrivilegedSocketKind::RawUdp6: return "udp6";
    case PrivilegedSocketKind::Packet: return "packet";
    case PrivilegedSocketKind::DhcpClient: return "dhcp";
  }
  return "";
}

struct HelperAnswer {
  HelperOutcome outcome;
  int err = 0;  // the helper's error number when it answered one
  UniqueFd fd;
};

// Reads the helper's one message: a 32-bit error number, with the socket attached when it is 0.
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
  if (err == 0 && !fd) return std::nullopt;
  if (err != 0) fd.reset();
  return std::make_pair(static_cast<int>(err), std::move(fd));
}

HelperAnswer ask_helper(PrivilegedSocketKind kind, const std::string& interface) {
  const std::string path = capability_helper_path().string();
  if (path.empty() || ::access(path.c_str(), X_OK) != 0) return {HelperOutcome::Missing, 0, {}};

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {HelperOutcome::Failed, 0, {}};
  UniqueFd ours(pair[0]), theirs(pair[1]);

  // The helper's standard input is its end of the pair; it gets no environment at all.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  std::string request = helper_request(kind);
  std::vector<char*> argv{const_cast<char*>(path.c_str()), request.data()};
  std::string name = interface;
  if (kind == PrivilegedSocketKind::Packet) argv.push_back(name.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  theirs.reset();
  if (rc != 0) return {rc == ENOENT ? HelperOutcome::Missing : HelperOutcome::Failed, 0, {}};

  auto answer = read_answer(ours.get());
  if (!answer) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answer) return {HelperOutcome::Failed, 0, {}};
  auto& [err, fd] = *answer;
  if (err == 0) return {HelperOutcome::Answered, 0, std::move(fd)};
  return {needs_privilege(err) ? HelperOutcome::WithoutCapability : HelperOutcome::Answered, err, {}};
}

std::string helper_note(HelperOutcome outcome) {
  const std::string path = capability_helper_path().string();
  switch (outcome) {
    case HelperOutcome::Missing:
      return "; the capability helper " + path + " is not installed";
    case HelperOutcome::WithoutCapability:
      return "; the capability helper " + path +
             " holds no capabilities (grant them with: sudo setcap cap_net_raw,cap_net_bind_service+ep " + path + ")";
    case HelperOutcome::Failed:
      return "; the capability helper " + path + " did not answer";
    case HelperOutcome::NotAsked:
    case HelperOutcome::Answered:
      break;
  }
  return "";
}

}  // namespace

std::filesystem::path capability_helper_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  return self.parent_path() / kHelperName;
}

UniqueFd open_privileged_socket(PrivilegedSocketKind kind, const std::string& interface) {
  UniqueFd fd(open_from_kernel(kind, interface));
  if (fd) return fd;
  const int err = errno;
  if (!needs_privilege(err) || ::geteuid() == 0) throw PrivilegedSocketError(err, HelperOutcome::NotAsked, "");

  HelperAnswer answer = ask_helper(kind, interface);
  if (answer.fd) return std::move(answer.fd);
  if (answer.outcome == HelperOutcome::Answered) throw PrivilegedSocketError(answer.err, answer.outcome, "");
  int shown = answer.outcome == HelperOutcome::WithoutCapability ? answer.err : err;
  throw PrivilegedSocketError(shown, answer.outcome, helper_note(answer.outcome));
}

}  // namespace vl
