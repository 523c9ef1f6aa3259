// The threads that run a tool's sessions (a capture, the readers of a program's output, a
// terminal pane). They outlive the commands that start them, never the managed state that owns
// them: the state closes them at the end of the program, which joins every one still running and
// refuses any later start.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vl {

class SessionThreads {
 public:
  SessionThreads() = default;
  ~SessionThreads();
  SessionThreads(const SessionThreads&) = delete;
  SessionThreads& operator=(const SessionThreads&) = delete;

  // Runs `fn` on a thread of its own. False, with `fn` not run, once the threads are closed or
  // when no thread can be started.
  template <class Fn>
  bool start(Fn fn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu_);
    if (closed_) return false;
    reap_locked();
    try {
      threads_.push_back({std::thread([fn = std::move(fn), done]() mutable {
                            fn();
                            done->store(true);
                          }),
                          done});
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Waits for every thread started so far.
  void join_all();
  // Refuses later starts, runs `end_sessions` (which tells every running session to end), then
  // waits for every thread. A session whose start was accepted is one that `end_sessions` sees.
  void close(const std::function<void()>& end_sessions = {});

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked();
  std::mutex mu_;
  bool closed_ = false;
  std::vector<Entry> threads_;
};

}  // namespace vl
