// The terminal panes' managed state: per pane, the input channel of its current session, its
// generation counter and the record of its last SSH or Telnet session.
#pragma once

#include "lib/session_threads.hpp"
#include "platform/unique_fd.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vl {

// A message from a command to a pane's session.
struct SessionInput {
  enum class Kind { Data, Resize, Close };
  Kind kind = Kind::Close;
  std::string data;  // Data: bytes for the remote side
  std::uint16_t cols = 0, rows = 0;

  static SessionInput bytes(std::string d) { return {Kind::Data, std::move(d), 0, 0}; }
  static SessionInput resize(std::uint16_t c, std::uint16_t r) { return {Kind::Resize, {}, c, r}; }
  static SessionInput close() { return {Kind::Close, {}, 0, 0}; }
};

namespace detail {
struct InputCore;
}

// The sending end of a session's input channel (one per session, kept in `inputs`). Dropping it
// tells the session that nobody can send any more.
class InputSender {
 public:
  InputSender() = default;
  explicit InputSender(std::shared_ptr<detail::InputCore> core);
  ~InputSender();
  InputSender(InputSender&&) noexcept = default;
  InputSender& operator=(InputSender&& o) noexcept;
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;

  // False when the session has ended and its receiver is gone.
  bool send(SessionInput msg);

 private:
  void release();
  std::shared_ptr<detail::InputCore> core_;
};

// The receiving end, held by the session. Its file descriptor becomes readable whenever a message
// arrives or the sender is dropped, so a session can wait on it beside its socket or port.
class InputReceiver {
 public:
  enum class Status { Message, Empty, Disconnected };

  InputReceiver() = default;
  explicit InputReceiver(std::shared_ptr<detail::InputCore> core);
  ~InputReceiver();
  InputReceiver(InputReceiver&&) noexcept = default;
  InputReceiver& operator=(InputReceiver&&) = delete;
  InputReceiver(const InputReceiver&) = delete;

  int wait_fd() const;
  // Takes the next message; Disconnected once the queue is empty and the sender is gone.
  Status try_recv(SessionInput& out);
  // Refuses every later send; called when the session ends.
  void close();

 private:
  std::shared_ptr<detail::InputCore> core_;
};

// What a connected session does with its pane's input: Data goes to `data`, Resize to `resize`.
// A handler left empty drops its messages (a serial line has no window size).
struct InputHandlers {
  std::function<void(const std::string& bytes)> data;
  std::function<void(std::uint16_t cols, std::uint16_t rows)> resize;
};

// Hands every message waiting in the input to `handlers`. False once the session is to end (Close
// arrived, or the sender is gone), true once nothing more is queued.
bool forward_input(InputReceiver& input, const InputHandlers& handlers);

// While a session is being set up, input is read and thrown away; the same answer.
inline bool discard_input(InputReceiver& input) { return forward_input(input, {}); }

struct InputChannel {
  InputSender sender;
  InputReceiver receiver;
};
InputChannel make_input_channel();

// The newest output bytes of a session, at most `kCapacity`.
class Scrollback {
 public:
  static constexpr std::size_t kCapacity = 262144;

  void append(std::string_view bytes);
  // The bytes held, oldest first.
  std::string copy() const;
  std::size_t size() const { return size_; }

 private:
  std::vector<char> ring_;
  std::size_t start_ = 0;  // index of the oldest byte
  std::size_t size_ = 0;
};

struct SharedScrollback {
  std::mutex mu;
  Scrollback buffer;
};

// The record of a pane's SSH or Telnet session.
struct TerminalSession {
  std::string connection_id;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<SharedScrollback> scrollback;
};

// A pane's generation: raised by every connect of the pane. Raising it and an emitter's check
// and delivery of an event both hold `gate`, so once a connect has raised it no event of an
// earlier session can still be on its way between the check and the delivery.
struct PaneGeneration {
  explicit PaneGeneration(std::uint64_t v = 0) : value(v) {}
  std::uint64_t load() const { return value.load(); }
  void store(std::uint64_t v) {
    std::lock_guard lock(gate);
    value.store(v);
  }
  // The new generation.
  std::uint64_t raise() {
    std::lock_guard lock(gate);
    return value.fetch_add(1) + 1;
  }

  std::atomic<std::uint64_t> value;
  std::mutex gate;
};

using PaneCounter = std::shared_ptr<PaneGeneration>;

// How far a pane's view is behind the output sent to it. While a view is attached it acknowledges
// the bytes its emulator has taken in; a session then stops reading its peer (SSH channel, Telnet
// socket, serial port) once more than kHigh bytes are sent and not acknowledged, and reads again
// once no more than kLow are. The pause reaches the peer through the transport's own flow
// control, so nothing is lost and nothing piles up in the page. A pane whose view went away gets
// no output events at all (its scroll-back still grows); a pane that never had a view (a script
// driving the commands) is not held back. The page handles events and the answers to its calls
// in one queue, so the high mark is also the most output an answer can wait behind there.
class PaneFlow {
 public:
  static constexpr std::uint64_t kHigh = 1u << 20, kLow = 512u << 10;
  enum class View { None, Attached, Detached };

  PaneFlow();
  // A view attached (the count starts again from nothing) or went away.
  void set_view(bool attached);
  // The page that had the view went away without saying so (it was loaded anew): detached.
  void drop_view();
  // The attached view's emulator has taken in `bytes` more bytes.
  void acknowledge(std::uint64_t bytes);
  // A new session starts in the pane: whatever the old one sent no longer counts.
  void restart();

  // The session's side. Whether output is to be sent as events at all (not while detached).
  bool emits() const;
  void sent(std::uint64_t bytes);
  // Whether the session may read its peer now; false while the view is behind.
  bool may_read();
  // Readable once an acknowledgement or a change of view may let a paused session read again.
  int wait_fd() const { return event_.get(); }
  std::uint64_t outstanding() const;

 private:
  void wake();
  mutable std::mutex mu_;
  View view_ = View::None;
  std::uint64_t outstanding_ = 0;
  bool paused_ = false;
  UniqueFd event_;
};

struct TerminalState {
  std::mutex inputs_mu;
  std::unordered_map<std::string, InputSender> inputs;
  std::mutex generations_mu;
  std::unordered_map<std::string, PaneCounter> generations;
  std::mutex sessions_mu;
  std::unordered_map<std::string, TerminalSession> sessions;
  std::mutex flows_mu;
  std::unordered_map<std::string, std::shared_ptr<PaneFlow>> flows;

  // The pane's flow record, made on first use; it outlives the pane's sessions.
  std::shared_ptr<PaneFlow> flow_of(const std::string& pane_id);
  // The page was loaded anew: the views of the page before it are gone, and no session waits for
  // their acknowledgements (each pane goes on as a detached one until a view attaches again).
  void drop_views();

  SessionThreads threads;

  // Ends every session (their senders are dropped) and waits for their threads; no session
  // starts afterwards. Called at the end of the program, and by the destructor.
  void shutdown();
  ~TerminalState();
};

}  // namespace vl
