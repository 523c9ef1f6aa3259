#include "support/lookups_peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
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

TempDir::TempDir() {
  char tmpl[] = "/tmp/vorlinde-lookups-XXXXXX";
  path_ = ::mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto p = path_ / name;
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace vl::test
