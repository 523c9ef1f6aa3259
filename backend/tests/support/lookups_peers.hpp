// Real peers for the lookup tests: programs started in the foreground with their own
// configuration on a loopback address of their own, and ended when the test ends.
#pragma once

#include "platform/process.hpp"
#include "support/test_app.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace vl::test {

// A loopback address that no other test process uses: 127.<slot>.<pid bits>.
std::string unique_loopback(int slot);

// Waits until something listens on addr:port (TCP) or has bound it (UDP); false after `limit`.
bool wait_tcp_listening(const std::string& addr, std::uint16_t port,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
bool wait_udp_bound(const std::string& addr, std::uint16_t port,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// A program that runs for the life of the object; killed and reaped at the end. Its output goes
// to a log file under the temporary folder, shown by log() when a test needs to explain itself.
class Peer {
 public:
  explicit Peer(std::vector<std::string> argv);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool started() const { return child_.has_value(); }
  bool running();
  std::string log() const;

 private:
  std::optional<ChildProcess> child_;
  std::filesystem::path log_;
};

// A TCP server on addr:port for the life of the object; `handle` gets each accepted connection
// (and closes nothing: the server closes the socket after it returns). One connection at a time.
class TcpServer {
 public:
  TcpServer(const std::string& addr, std::uint16_t port, std::function<void(int fd)> handle);
  ~TcpServer();
  bool listening() const { return listen_fd_ >= 0; }

 private:
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

// Reads from a socket until `marker` has arrived, the peer ends, or one second passes.
std::string read_until(int fd, const std::string& marker);
void write_all(int fd, const std::string& data);

// A temporary folder removed at the end.

}  // namespace vl::test
