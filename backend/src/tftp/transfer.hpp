// Read and write transfers, each on a UDP socket of its own connected to the client and on a
// thread of its own, so that a client that stalls holds nothing any other command needs.
#pragma once

#include "lib/app.hpp"
#include "platform/unique_fd.hpp"

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vl::tftp {

using DirHandle = std::shared_ptr<const UniqueFd>;  // the served directory, opened once

enum class Direction { Read, Write };

// The transfers under way, of every server started so far: they outlive the server that started
// them. A transfer ties up one thread and up to three open files (its socket, the file and the
// folder of an upload) for at most a few time-outs, so their number is capped, in all and per
// client address; a request over a cap gets an ERROR packet at once.
class Transfers {
 public:
  static constexpr std::size_t kMaxRunning = 64;
  static constexpr std::size_t kMaxPerAddress = 8;

  Transfers() = default;
  ~Transfers() { shutdown(); }
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Starts the transfer of one accepted request on a thread of its own, or refuses it (an ERROR
  // to the client and an "error" event) when a cap is reached. Does nothing once shut down.
  void start(App& app, DirHandle dir, Direction direction, std::string filename, asio::ip::udp::endpoint client);

  // Ends every transfer at once (no further events) and waits for their threads.
  void shutdown();

  // One transfer's thread and what a shutdown needs to reach it; guarded by mu_.
  struct Slot {
    std::thread thread;
    asio::ip::address client;
    int sock = -1;      // the transfer's socket while it is open
    bool done = false;  // the thread has finished its work
  };
  struct Reach;

 private:
  void reap_finished();  // with mu_ held

  std::mutex mu_;
  std::list<Slot> slots_;
  std::atomic<bool> stopping_{false};
};

}  // namespace vl::tftp
