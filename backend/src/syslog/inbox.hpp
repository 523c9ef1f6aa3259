// Between the syslog socket and the interface: datagrams are received in bursts, kept raw until
// the next frame, then the newest of them parsed and sent as one event per frame.
#pragma once

#include "lib/json.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// How often received messages go to the interface, and the most one event carries: the page
// keeps the newest 1,000 messages, so older ones in the same frame could never be shown. Five
// lists a second at most keep the page's list current without keeping the page busy.
inline constexpr auto kSyslogFrame = std::chrono::milliseconds(200);
// Under a flood (a frame that filled the list) the list is replaced whole every frame, and nobody
// reads a thousand lines a second: one such list every two seconds spares the page nine in ten,
// and the page's script engine the thousand entries of each list it would hold for a moment.
inline constexpr auto kSyslogFloodFrame = std::chrono::seconds(2);
inline constexpr std::size_t kSyslogBatchLimit = 1000;
// Raw bytes held for the parser at most; past this the receiver waits and the kernel's buffer
// takes the rest.
inline constexpr std::size_t kSyslogInboxBytes = 32u << 20;

// Datagrams as received, back to back, with where each one ends.
struct DatagramRun {
  std::string bytes;
  std::vector<std::size_t> ends;

  void add(std::string_view d) {
    bytes.append(d);
    ends.push_back(bytes.size());
  }
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    std::size_t start = i ? ends[i - 1] : 0;
    return std::string_view(bytes).substr(start, ends[i] - start);
  }
};

// What a frame takes from the inbox: the runs that hold at least the newest kSyslogBatchLimit
// datagrams, oldest first, and how many datagrams came in since the last frame.
struct InboxFrame {
  std::vector<DatagramRun> runs;
  std::size_t received = 0;
};

// The hand-over between the receiving task and the frame task. Thread-safe. Only what the next
// event can carry is kept: older runs are let go as newer ones fill the batch.
class SyslogInbox {
 public:
  // Queues a run; answers true when no frame is due yet, so the caller schedules one.
  bool put(DatagramRun run);
  // Everything kept so far, oldest first; the next put() asks for a new frame again.
  InboxFrame take();
  // Raw bytes waiting for the parser.
  std::size_t pending_bytes() const;
  // Datagrams put so far.
  std::uint64_t received() const;
  // Set while a hand-back of freed memory waits for the port to go quiet.
  std::atomic<bool> trim_due{false};
  // Set when the last frame filled the list: the next one waits kSyslogFloodFrame.
  std::atomic<bool> flooded{false};

 private:
  mutable std::mutex mu_;
  std::deque<DatagramRun> runs_;
  std::size_t bytes_ = 0;
  std::size_t kept_ = 0;      // datagrams in runs_
  std::size_t in_frame_ = 0;  // datagrams put since the last take()
  std::uint64_t received_ = 0;
  bool frame_due_ = false;
};

// The newest `limit` datagrams of `runs` (oldest first), parsed, oldest first: the event's
// payload. Older ones are never parsed.
Json parse_frame(const std::vector<DatagramRun>& runs, std::size_t limit = kSyslogBatchLimit);

}  // namespace vl
