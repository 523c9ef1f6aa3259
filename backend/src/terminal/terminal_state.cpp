#include "terminal/terminal_state.hpp"

#include "lib/fatal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vl {

namespace detail {

struct InputCore {
  std::mutex mu;
  std::deque<SessionInput> queue;
  bool sender_alive = true;
  bool receiver_open = true;
  UniqueFd event{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(event.get(), &one, sizeof one);
  }
  void drain() {
    std::uint64_t v;
    [[maybe_unused]] auto n = ::read(event.get(), &v, sizeof v);
  }
};

}  // namespace detail

InputChannel make_input_channel() {
  auto core = std::make_shared<detail::InputCore>();
  if (!core->event) fatal(std::string("eventfd: ") + std::strerror(errno));
  return InputChannel{InputSender(core), InputReceiver(core)};
}

InputSender::InputSender(std::shared_ptr<detail::InputCore> core) : core_(std::move(core)) {}
InputSender::~InputSender() { release(); }

InputSender& InputSender::operator=(InputSender&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
  }
  return *this;
}

void InputSender::release() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mu);
    core_->sender_alive = false;
  }
  core_->wake();
  core_.reset();
}

bool InputSender::send(SessionInput msg) {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mu);
    if (!core_->receiver_open) return false;
    core_->queue.push_back(std::move(msg));
  }
  core_->wake();
  return true;
}

InputReceiver::InputReceiver(std::shared_ptr<detail::InputCore> core) : core_(std::move(core)) {}
InputReceiver::~InputReceiver() { close(); }

int InputReceiver::wait_fd() const { return core_ ? core_->event.get() : -1; }

InputReceiver::Status InputReceiver::try_recv(SessionInput& out) {
  if (!core_) return Status::Disconnected;
  core_->drain();
  std::lock_guard lock(core_->mu);
  if (!core_->queue.empty()) {
    out = std::move(core_->queue.front());
    core_->queue.pop_front();
    // More may be waiting: keep the descriptor readable for the next wait.
    if (!core_->queue.empty()) core_->wake();
    return Status::Message;
  }
  return core_->sender_alive ? Status::Empty : Status::Disconnected;
}

bool forward_input(InputReceiver& input, const InputHandlers& handlers) {
  SessionInput msg;
  for (;;) {
    switch (input.try_recv(msg)) {
      case InputReceiver::Status::Empty: return true;
      case InputReceiver::Status::Disconnected: return false;
      case InputReceiver::Status::Message:
        switch (msg.kind) {
          case SessionInput::Kind::Close: return false;
          case SessionInput::Kind::Data:
            if (handlers.data) handlers.data(msg.data);
            break;
          case SessionInput::Kind::Resize:
            if (handlers.resize) handlers.resize(msg.cols, msg.rows);
            break;
        }
        break;
    }
  }
}

void InputReceiver::close() {
  if (!core_) return;
  std::lock_guard lock(core_->mu);
  core_->receiver_open = false;
  core_->queue.clear();
}

void Scrollback::append(std::string_view bytes) {
  if (ring_.empty()) ring_.resize(kCapacity);
  if (bytes.size() >= kCapacity) {
    bytes = bytes.substr(bytes.size() - kCapacity);
    std::memcpy(ring_.data(), bytes.data(), kCapacity);
    start_ = 0;
    size_ = kCapacity;
    return;
  }
  // Write at the end; when full, the oldest bytes are overwritten and the start moves on.
  std::size_t end = (start_ + size_) % kCapacity;
  std::size_t first = std::min(bytes.size(), kCapacity - end);
  std::memcpy(ring_.data() + end, bytes.data(), first);
  std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
  std::size_t total = size_ + bytes.size();
  if (total > kCapacity) {
    start_ = (start_ + (total - kCapacity)) % kCapacity;
    size_ = kCapacity;
  } else {
    size_ = total;
  }
}

std::string Scrollback::copy() const {
  std::string out;
  out.reserve(size_);
  std::size_t first = std::min(size_, kCapacity - start_);
  if (size_ == 0) return out;
  out.append(ring_.data() + start_, first);
  out.append(ring_.data(), size_ - first);
  return out;
}

PaneFlow::PaneFlow() : event_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!event_) fatal(std::string("eventfd: ") + std::strerror(errno));
}

void PaneFlow::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(event_.get(), &one, sizeof one);
}

void PaneFlow::set_view(bool attached) {
  {
    std::lock_guard lock(mu_);
    view_ = attached ? View::Attached : View::Detached;
    outstanding_ = 0;
  }
  wake();
}

void PaneFlow::drop_view() {
  {
    std::lock_guard lock(mu_);
    if (view_ != View::Attached) return;
    view_ = View::Detached;
    outstanding_ = 0;
  }
  wake();
}

void PaneFlow::acknowledge(std::uint64_t bytes) {
  bool resume = false;
  {
    std::lock_guard lock(mu_);
    // Acknowledgements of an earlier session's output may still arrive after a restart.
    outstanding_ -= std::min(bytes, outstanding_);
    resume = paused_ && outstanding_ <= kLow;
  }
  if (resume) wake();
}

void PaneFlow::restart() {
  {
    std::lock_guard lock(mu_);
    outstanding_ = 0;
    paused_ = false;
  }
  wake();
}

bool PaneFlow::emits() const {
  std::lock_guard lock(mu_);
  return view_ != View::Detached;
}

void PaneFlow::sent(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (view_ == View::Attached) outstanding_ += bytes;
}

bool PaneFlow::may_read() {
  std::uint64_t v;
  [[maybe_unused]] auto n = ::read(event_.get(), &v, sizeof v);
  std::lock_guard lock(mu_);
  if (view_ != View::Attached) {
    paused_ = false;
  } else if (paused_) {
    paused_ = outstanding_ > kLow;
  } else {
    paused_ = outstanding_ > kHigh;
  }
  return !paused_;
}

std::uint64_t PaneFlow::outstanding() const {
  std::lock_guard lock(mu_);
  return outstanding_;
}

std::shared_ptr<PaneFlow> TerminalState::flow_of(const std::string& pane_id) {
  std::lock_guard lock(flows_mu);
  auto& slot = flows[pane_id];
  if (!slot) slot = std::make_shared<PaneFlow>();
  return slot;
}

void TerminalState::drop_views() {
  std::lock_guard lock(flows_mu);
  for (auto& [pane, flow] : flows) flow->drop_view();
}

void TerminalState::shutdown() {
  threads.close([this] {
    std::unordered_map<std::string, InputSender> dropped;
    std::lock_guard lock(inputs_mu);
    dropped.swap(inputs);
  });
}

TerminalState::~TerminalState() { shutdown(); }

}  // namespace vl
