// A one-shot stop for a server task on the asynchronous runtime. The sender sits in a managed
// state; firing it, or dropping it, runs the task's stop actions on the task's strand, where the
// task does all its socket work, so a stop never races with the task's own operations.
#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vl {

// Completion token for coroutines that want (error_code, result) back instead of an exception.
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

namespace detail {
struct StopShared {
  explicit StopShared(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}
  asio::strand<asio::any_io_executor> strand;
  std::atomic<bool> fired{false};
  std::vector<std::function<void()>> actions;  // touched on the strand only
};
}  // namespace detail

class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::shared_ptr<detail::StopShared> s) : s_(std::move(s)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& o) noexcept {
    if (this != &o) {
      fire();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~StopSender() { fire(); }

  // Tells the task to stop; a task that has already ended is not affected.
  void fire() {
    auto s = std::move(s_);
    if (!s || s->fired.exchange(true)) return;
    asio::post(s->strand, [s] {
      auto actions = std::move(s->actions);
      for (auto& a : actions) a();
    });
  }

 private:
  std::shared_ptr<detail::StopShared> s_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopShared> s) : s_(std::move(s)) {}

  // The strand that the task and its sockets must run on.
  const asio::strand<asio::any_io_executor>& strand() const { return s_->strand; }
  bool fired() const { return s_->fired.load(); }
  // Registers an action to run on the strand when the stop fires (at once when it already has).
  // Call it on the strand. Actions should hold weak references to what they cancel.
  void on_stop(std::function<void()> action) {
    if (fired())
      action();
    else
      s_->actions.push_back(std::move(action));
  }

 private:
  std::shared_ptr<detail::StopShared> s_;
};

inline std::pair<StopSender, StopReceiver> make_stop_channel(asio::any_io_executor ex) {
  auto s = std::make_shared<detail::StopShared>(std::move(ex));
  return {StopSender(s), StopReceiver(s)};
}

// Installs the stop sender of a newly started task in `slot` and fires the one it replaces, if any,
// after the lock is released (so the old task never runs its stop actions under the state's lock).
inline void replace_stop_sender(std::mutex& mu, std::optional<StopSender>& slot, StopSender next) {
  std::optional<StopSender> old;
  {
    std::lock_guard lock(mu);
    old = std::exchange(slot, std::move(next));
  }
  if (old) old->fire();
}

// Takes the stop sender out of `slot`, if there is one, and fires it after the lock is released.
inline void take_and_fire(std::mutex& mu, std::optional<StopSender>& slot) {
  std::optional<StopSender> taken;
  {
    std::lock_guard lock(mu);
    taken = std::exchange(slot, std::nullopt);
  }
  if (taken) taken->fire();
}

// Cancels the object's pending operations when the stop fires, if it still exists then.
template <class IoObject>
void cancel_on_stop(StopReceiver& stop, const std::shared_ptr<IoObject>& object) {
  stop.on_stop([w = std::weak_ptr<IoObject>(object)] {
    if (auto o = w.lock()) {
      if constexpr (requires(asio::error_code& ec) { o->cancel(ec); }) {
        asio::error_code ec;
        o->cancel(ec);
      } else {
        o->cancel();
      }
    }
  });
}

}  // namespace vl
