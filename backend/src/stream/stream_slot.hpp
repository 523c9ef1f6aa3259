// The session registry shared by the streaming tools (ping, traceroute, MTR, switch discovery).
//
// Every start raises the manager's generation before it sets the previous session's stop flag;
// a stop sets the flag and leaves the generation alone. Session threads test their flag at their
// loop points and test that the generation still equals their own right before every event, so
// a restarted tool never delivers an event of an earlier run.
#pragma once

#include "lib/session_threads.hpp"
#include "platform/process.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vl {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

class StreamSlot {
 public:
  // Raises the generation, sets the running session's flag, installs `flag`; returns the new
  // generation (the first start gets 1).
  std::uint64_t register_stream(StopFlag flag);
  // Takes the current flag, if any, and sets it. The generation is unchanged.
  void stop_stream_session();

  std::shared_ptr<std::atomic<std::uint64_t>> generation_counter() const { return generation_; }
  std::uint64_t generation() const { return generation_->load(); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex mu_;
  StopFlag current_;
};

// What a session thread holds to know whether it may still act and emit.
struct SessionToken {
  StopFlag stop;
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::uint64_t generation = 0;

  bool stopped() const { return stop->load(); }
  bool is_current() const { return counter->load() == generation; }
};

inline SessionToken begin_session(StreamSlot& slot) {
  SessionToken t{make_stop_flag(), slot.generation_counter(), 0};
  t.generation = slot.register_stream(t.stop);
  return t;
}

// The running child process of a ping or traceroute session, shared with the session's waiter.
// The process is stored with the generation of the session that started it, so a waiter of an
// older session can never query or end the process of a newer one.
class ChildSlot {
 public:
  // Takes the process out, kills it and reaps it; errors ignored, an exited child is released.
  void end_child();
  // As end_child, but only when the held process belongs to session `owner`.
  void end_child_of(std::uint64_t owner);
  // Stores a new process of session `owner`; one found there (left by a concurrent start) is
  // ended first. A process of an older session than the one held is ended instead of stored.
  void store(ChildProcess child, std::uint64_t owner);
  // Without waiting: nullopt while running (or, with *empty set, when the slot holds no process
  // of session `owner`); the exit status once ended. *failed is set when the query fails.
  std::optional<int> poll_exit(std::uint64_t owner, bool* empty, bool* failed);

 private:
  std::mutex mu_;
  std::optional<ChildProcess> child_;
  std::uint64_t owner_ = 0;
};

// Managed state of a tool that streams a system program's output (ping, traceroute): its session
// registry, the running program and the threads that read and watch it.
struct ProgramSessionState {
  StreamSlot slot;
  ChildSlot child;
  SessionThreads threads;
  // At the end of the program: ends the running session and waits for its threads.
  void shutdown() {
    threads.close([this] {
      slot.stop_stream_session();
      child.end_child();
    });
  }
};

}  // namespace vl
