#include "terminal/pane.hpp"

#include <openssl/evp.h>

#include <map>

namespace vl {

std::string terminal_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

PaneEmitter::PaneEmitter(App& app, std::string pane_id, PaneCounter pane_generation, std::uint64_t generation,
                         std::shared_ptr<PaneFlow> flow)
    : app_(&app),
      pane_id_(std::move(pane_id)),
      pane_generation_(std::move(pane_generation)),
      generation_(generation),
      flow_(std::move(flow)) {}

bool PaneEmitter::is_current() const { return pane_generation_->load() == generation_; }

void PaneEmitter::emit_pane_event(std::string_view name, Json payload) const {
  if (!is_current()) return;
  if (payload.is_object()) {
    std::map<std::string, Json> sorted;
    for (auto& [k, v] : payload.items()) sorted[k] = v;
    sorted["paneId"] = pane_id_;
    Json ordered = Json::object();
    for (auto& [k, v] : sorted) ordered[k] = std::move(v);
    payload = std::move(ordered);
  }
  try {
    std::lock_guard lock(pane_generation_->gate);
    if (!is_current()) return;
    app_->emit(name, payload);
  } catch (...) {
    // A shell that cannot deliver the event is not the session's concern.
  }
}

void PaneEmitter::emit_terminal_data(std::string_view bytes) const {
  if (!is_current()) return;  // spare the encoding
  emit_pane_event("terminal://data", Json{{"data", terminal_base64(bytes)}});
}

void PaneEmitter::emit_terminal_error(const std::string& message) const {
  emit_pane_event("terminal://error", Json{{"message", message}});
}

void PaneEmitter::emit_terminal_closed(const std::optional<std::string>& reason) const {
  emit_pane_event("terminal://closed", reason ? Json{{"reason", *reason}} : Json::object());
}
void PaneEmitter::emit_terminal_connected() const { emit_pane_event("terminal://connected"); }
void PaneEmitter::emit_connect_timeout() const { emit_terminal_error("Connection timed out after 15s"); }

OutputBatcher::OutputBatcher(const PaneEmitter& emitter, std::shared_ptr<SharedScrollback> scrollback)
    : emitter_(emitter), scrollback_(std::move(scrollback)), next_tick_(std::chrono::steady_clock::now()) {}

void OutputBatcher::append(std::string_view bytes) {
  pending_.append(bytes);
  if (pending_.size() >= kFlushAt) flush();
}

void OutputBatcher::flush() {
  if (pending_.empty()) return;
  if (PaneFlow* flow = emitter_.flow(); !flow) {
    emitter_.emit_terminal_data(pending_);
  } else if (flow->emits() && emitter_.is_current()) {
    flow->sent(pending_.size());
    emitter_.emit_terminal_data(pending_);
  }
  if (scrollback_) {
    std::lock_guard lock(scrollback_->mu);
    scrollback_->buffer.append(pending_);
  }
  pending_.clear();
}

std::chrono::milliseconds OutputBatcher::tick() {
  using namespace std::chrono;
  auto now = steady_clock::now();
  if (now >= next_tick_) {
    flush();
    // A late tick is not made up: the next one follows a full period after this one.
    next_tick_ = now + kTick;
  }
  return ceil<milliseconds>(next_tick_ - now);
}

}  // namespace vl
