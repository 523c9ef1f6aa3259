#include "support/lookups_peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace vl::test {
namespace {

// /proc/net/{tcp,udp} write the local IPv4 address as the host-order hex of the raw u32.
std::string proc_key(const std::string& addr, std::uint16_t port) {
  in_addr a{};
  ::inet_pton(AF_INET, addr.c_str(), &a);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08X:%04X", a.s_addr, port);
  return buf;
}

bool wait_proc(const char* file, const std::string& key, const char* state, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string slot, local, remote, st;
      ls >> slot >> local >> remote >> st;
      if (local == key && (!state || st == state)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

std::string unique_loopback(int slot) {
  unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(slot) + "." + std::to_string((pid >> 8) & 0xFF) + "." +
         std::to_string(pid & 0xFF ? pid & 0xFF : 1);
}

bool wait_tcp_listening(const std::string& addr, std::uint16_t port, std::chrono::milliseconds limit) {
  return wait_proc("/proc/net/tcp", proc_key(addr, port), "0A", limit);
}

bool wait_udp_bound(const std::string& addr, std::uint16_t port, std::chrono::milliseconds limit) {
  return wait_proc("/proc/net/udp", proc_key(addr, port), nullptr, limit);
}

Peer::Peer(std::vector<std::string> argv) {
  char tmpl[] = "/tmp/vorlinde-peer-XXXXXX";
  int fd = ::mkstemp(tmpl);
  log_ = tmpl;
  std::string err;
  SpawnOptions opts;
  opts.stdout_mode = ChildOutput::Pipe;
  opts.stderr_mode = ChildOutput::Pipe;
  child_ = ChildProcess::spawn(argv, opts, &err);
  if (!child_) {
    if (fd >= 0) ::close(fd);
    return;
  }
  // Copy both outputs into the log file until the program ends.
  for (int in : {child_->take_stdout().release(), child_->take_stderr().release()}) {
    int out = ::dup(fd);
    std::thread([in, out] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(in, buf, sizeof buf)) > 0) [[maybe_unused]] auto w = ::write(out, buf, static_cast<size_t>(n));
      ::close(in);
      ::close(out);
    }).detach();
  }
  ::close(fd);
}

Peer::~Peer() {
  if (child_) child_->terminate_and_reap();
  std::error_code ec;
  std::filesystem::remove(log_, ec);
}

bool Peer::running() { return child_ && !child_->try_wait(); }

std::string Peer::log() const {
  std::ifstream in(log_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TcpServer::TcpServer(const std::string& addr, std::uint16_t port, std::function<void(int fd)> handle) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this, handle = std::move(handle)] {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  });
}

TcpServer::~TcpServer() {
  if (stop_fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

std::string read_until(int fd, const std::string& marker) {
  std::string got;
  char buf[4096];
  for (;;) {
    if (!marker.empty() && got.find(marker) != std::string::npos) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return got;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}


}  // namespace vl::test
