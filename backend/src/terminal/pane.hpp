// What every session kind shares: the pane's event emitter with its generation rule, and the
// batching of output into "terminal://data" events.
#pragma once

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "terminal/terminal_state.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

// Padded standard Base64.
std::string terminal_base64(std::string_view bytes);

class PaneEmitter {
 public:
  // `flow` is the pane's view record; without one, output is never held back.
  PaneEmitter(App& app, std::string pane_id, PaneCounter pane_generation, std::uint64_t generation,
              std::shared_ptr<PaneFlow> flow = nullptr);

  // Emits `name` with `payload` (an object gets `paneId`; keys in ascending byte order), unless
  // the pane has been connected again since this session started.
  void emit_pane_event(std::string_view name, Json payload = Json::object()) const;
  void emit_terminal_data(std::string_view bytes) const;
  void emit_terminal_error(const std::string& message) const;
  // With why the session ended, when the session knows it.
  void emit_terminal_closed(const std::optional<std::string>& reason = std::nullopt) const;
  void emit_terminal_connected() const;
  void emit_connect_timeout() const;

  // True while no later connect of the pane has happened.
  bool is_current() const;
  const std::string& pane_id() const { return pane_id_; }
  std::uint64_t generation() const { return generation_; }
  PaneFlow* flow() const { return flow_.get(); }

 private:
  App* app_;
  std::string pane_id_;
  PaneCounter pane_generation_;
  std::uint64_t generation_;
  std::shared_ptr<PaneFlow> flow_;
};

// The pending output of a connected session: flushed when it grows past 32767 bytes, on every
// 16 ms tick when not empty, and at the end. A flush counts the bytes as sent to the pane's view,
// or, while the pane has no view, only keeps them in the scroll-back.
class OutputBatcher {
 public:
  static constexpr std::size_t kFlushAt = 32768;
  static constexpr std::chrono::milliseconds kTick{16};

  // `scrollback` is null for serial sessions, whose output is not kept.
  OutputBatcher(const PaneEmitter& emitter, std::shared_ptr<SharedScrollback> scrollback);

  void append(std::string_view bytes);
  void flush();
  // Flushes when the tick is due; answers how long until the next tick.
  std::chrono::milliseconds tick();
  bool empty() const { return pending_.empty(); }
  PaneFlow* flow() const { return emitter_.flow(); }

 private:
  const PaneEmitter& emitter_;
  std::shared_ptr<SharedScrollback> scrollback_;
  std::string pending_;
  std::chrono::steady_clock::time_point next_tick_;
};

}  // namespace vl
