#include "lib/session_threads.hpp"

#include <algorithm>

namespace vl {

SessionThreads::~SessionThreads() { close(); }

void SessionThreads::reap_locked() {
  auto it = std::remove_if(threads_.begin(), threads_.end(), [](Entry& e) {
    if (!e.done->load()) return false;
    e.thread.join();
    return true;
  });
  threads_.erase(it, threads_.end());
}

void SessionThreads::join_all() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mu_);
    all.swap(threads_);
  }
  for (auto& e : all)
    if (e.thread.joinable()) e.thread.join();
}

void SessionThreads::close(const std::function<void()>& end_sessions) {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  if (end_sessions) end_sessions();
  join_all();
}

}  // namespace vl
