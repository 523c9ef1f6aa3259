// The application handle that commands receive: event emission, the data folder, the
// asynchronous runtime and blocking pool, the managed states and the desktop shell's services.
#pragma once

#include "lib/fatal.hpp"
#include "lib/json.hpp"
#include "lib/session_threads.hpp"

#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vl {

// Delivers events to every window. Implementations must be callable from any thread and
// must not block on the interface.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

// One filter of a file dialog: a label and the extensions it shows (without dots).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// What the desktop shell offers to command bodies. Every call may come from any thread; the
// implementation hops to the window's thread and waits there when it must.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // A save dialog; nullopt when the user cancelled. The returned path is remembered as one that
  // the file-write plug-in may write to.
  virtual std::optional<std::filesystem::path> save_dialog(const std::string& default_name,
                                                           const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::filesystem::path> open_dialog(const std::vector<FileFilter>& filters) = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
  // Opens the print dialog of the given window's web view; false when the window is unknown.
  virtual bool print_window(const std::string& window_label) = 0;
  // Hands a URL to the system's default handler.
  virtual bool open_external(const std::string& url) = 0;
};

// A shell that has no window: dialogs answer cancelled, the rest does nothing. Used by tests and
// as the default before the real shell exists.
class HeadlessShell : public ShellServices {
 public:
  std::optional<std::filesystem::path> save_dialog(const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> open_dialog(const std::vector<FileFilter>&) override { return std::nullopt; }
  void set_clipboard_text(const std::string&) override {}
  bool print_window(const std::string&) override { return false; }
  bool open_external(const std::string&) override { return false; }
};

class App {
 public:
  App(EventSink& events, ShellServices& shell, std::filesystem::path data_dir, unsigned io_threads = 4,
      unsigned blocking_threads = 16);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void emit(std::string_view name, const Json& payload = nullptr) { events_->emit(name, payload); }
  EventSink& events() { return *events_; }
  ShellServices& shell() { return *shell_; }

  // The application data folder; created (mode 0700) on first use.
  const std::filesystem::path& data_dir();

  // The multi-threaded runtime that asynchronous commands and long-lived tasks run on.
  asio::any_io_executor io() { return io_pool_.get_executor(); }
  asio::thread_pool& io_pool() { return io_pool_; }
  // Where blocking work (system programs, blocking sockets, dialogs, file I/O) goes.
  asio::thread_pool& blocking_pool() { return blocking_pool_; }
  // Threads of their own for calls whose wait a peer decides (a handshake or an answer that
  // never comes): such a call never holds a thread of the shared pools, so any number of silent
  // peers leave the other commands their threads. Closed, and joined, by shutdown.
  SessionThreads& call_threads() { return call_threads_; }

  // Managed states: registered once at start, looked up by type for the life of the program.
  // A state whose sessions run on (threads, server tasks) has `void shutdown()`: it ends them and
  // waits for their threads. `App::shutdown` calls it, before the runtime stops.
  template <class T, class... Args>
  T& register_state(Args&&... args) {
    std::lock_guard lock(states_mu_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) fatal(std::string("managed state registered twice: ") + typeid(T).name());
    auto holder = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *holder;
    it->second = std::move(holder);
    if constexpr (requires { ref.shutdown(); }) session_stops_.push_back([&ref] { ref.shutdown(); });
    return ref;
  }
  template <class T>
  T& state() {
    std::lock_guard lock(states_mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) fatal(std::string("managed state not registered: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  bool has_state() {
    std::lock_guard lock(states_mu_);
    return states_.count(std::type_index(typeid(T))) != 0;
  }

  // Ends every state's sessions and waits for their threads (latest registered first), then stops
  // the runtime and the blocking pool and joins their threads. Nothing of the application runs
  // afterwards. Called at the end of the program and by tests; a second call does nothing more.
  void shutdown();

 private:
  EventSink* events_;
  ShellServices* shell_;
  std::filesystem::path data_dir_;
  std::once_flag data_dir_once_;
  asio::thread_pool io_pool_;
  asio::thread_pool blocking_pool_;
  SessionThreads call_threads_;
  std::mutex states_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::function<void()>> session_stops_;  // guarded by states_mu_
  std::once_flag shutdown_once_;
};

namespace detail {
template <class R, class Fn>
asio::awaitable<R> call_shared(std::shared_ptr<Fn> fn) {
  co_return (*fn)();
}
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting coroutine with its result.
// Exceptions thrown by `fn` are rethrown in the awaiting coroutine.
//
// g++ 12 may destroy a temporary that lives across a co_await twice; keep callables and other
// objects with destructors in named locals, never as temporaries inside a co_await expression
// (as this function does with its task).
template <class Fn>
auto on_blocking_pool(App& app, Fn fn) -> asio::awaitable<decltype(fn())> {
  using R = decltype(fn());
  auto shared = std::make_shared<Fn>(std::move(fn));
  auto task = detail::call_shared<R, Fn>(std::move(shared));
  R result = co_await asio::co_spawn(app.blocking_pool(), std::move(task), asio::use_awaitable);
  co_return result;
}

// Runs `fn` on a thread of its own (App::call_threads) and resumes the awaiting coroutine with
// its result: for work whose wait a peer or a listening window decides, which must not hold a
// thread of the blocking pool. Exceptions thrown by `fn` are rethrown in the awaiting coroutine;
// once the program is ending, std::runtime_error.
template <class Fn>
auto on_own_thread(App& app, Fn fn) -> asio::awaitable<decltype(fn())> {
  using R = decltype(fn());
  struct Slot {
    std::optional<R> value;
    std::exception_ptr failure;
  };
  using Done = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  auto slot = std::make_shared<Slot>();
  auto done = std::make_shared<Done>(co_await asio::this_coro::executor, 1);
  bool started = app.call_threads().start([fn = std::move(fn), slot, done]() mutable {
    try {
      slot->value.emplace(fn());
    } catch (...) {
      slot->failure = std::current_exception();
    }
    done->try_send(asio::error_code{}, true);
  });
  if (!started) throw std::runtime_error("the program is ending");
  co_await done->async_receive(asio::use_awaitable);
  if (slot->failure) std::rethrow_exception(slot->failure);
  co_return std::move(*slot->value);
}

}  // namespace vl
