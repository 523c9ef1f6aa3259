#include "stream/stream_slot.hpp"

namespace vl {

std::uint64_t StreamSlot::register_stream(StopFlag flag) {
  // The counter goes up first: from here on the old session is no longer current, even before
  // its flag is set.
  std::uint64_t gen = generation_->fetch_add(1, std::memory_order_seq_cst) + 1;
  StopFlag old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(current_, std::move(flag));
  }
  if (old) old->exchange(true);
  return gen;
}

void StreamSlot::stop_stream_session() {
  StopFlag old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(current_, nullptr);
  }
  if (old) old->exchange(true);
}

void ChildSlot::end_child() {
  std::optional<ChildProcess> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(child_);
  }
  if (taken) taken->terminate_and_reap();
}

void ChildSlot::end_child_of(std::uint64_t owner) {
  std::optional<ChildProcess> taken;
  {
    std::lock_guard lock(mu_);
    if (owner_ == owner) taken.swap(child_);
  }
  if (taken) taken->terminate_and_reap();
}

void ChildSlot::store(ChildProcess child, std::uint64_t owner) {
  std::optional<ChildProcess> old;
  {
    std::lock_guard lock(mu_);
    if (child_ && owner_ > owner) {
      // A newer session stored its process first (two starts raced): this one belongs to a
      // replaced session and must not take the newer one's place.
      old.emplace(std::move(child));
    } else {
      old.swap(child_);
      child_.emplace(std::move(child));
      owner_ = owner;
    }
  }
  if (old) old->terminate_and_reap();
}

std::optional<int> ChildSlot::poll_exit(std::uint64_t owner, bool* empty, bool* failed) {
  std::lock_guard lock(mu_);
  *empty = !child_.has_value() || owner_ != owner;
  *failed = false;
  if (*empty) return std::nullopt;
  return child_->try_wait(failed);
}

}  // namespace vl
