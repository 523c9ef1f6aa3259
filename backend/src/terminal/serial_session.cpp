#include "platform/serial_port.hpp"
#include "terminal/sessions.hpp"

#include <poll.h>
#include <sys/stat.h>

#include <condition_variable>
#include <set>

namespace vl {

namespace {

constexpr auto kWriteLimit = std::chrono::milliseconds(50);
// How long a new session waits for an earlier session of this program to let go of its port.
constexpr auto kHandOverWait = std::chrono::seconds(2);

// The devices that sessions of this program hold, so that reconnecting a pane to the same port
// waits for its previous session to release the port instead of finding it busy.
class PortsInUse {
 public:
  struct Key {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const Key&) const = default;
  };
  static std::optional<Key> key_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Key{st.st_rdev ? st.st_rdev : st.st_dev, st.st_ino};
  }
  void acquire(const Key& k) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kHandOverWait, [&] { return held_.count(k) == 0; });
    held_.insert(k);  // after a long wait the port's own lock decides
  }
  void release(const Key& k) {
    {
      std::lock_guard lock(mu_);
      if (auto it = held_.find(k); it != held_.end()) held_.erase(it);
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::multiset<Key> held_;
};

PortsInUse& ports_in_use() {
  static PortsInUse p;
  return p;
}

}  // namespace

void serial_session(PaneEmitter emitter, InputReceiver input, std::string path, std::uint32_t baud) {
  auto key = PortsInUse::key_of(path);
  if (key) ports_in_use().acquire(*key);
  struct Release {
    std::optional<PortsInUse::Key> key;
    ~Release() {
      if (key) ports_in_use().release(*key);
    }
  } release{key};

  std::string error;
  auto port = SerialPort::open(path, baud, &error);
  if (!port) {
    input.close();
    emitter.emit_terminal_error("Could not open " + path + " at " + std::to_string(baud) + " baud: " + error);
    emitter.emit_terminal_closed();
    return;
  }
  auto reader = port->try_clone(&error);
  if (!reader) {
    input.close();
    emitter.emit_terminal_error("Could not initialise serial reader for " + path + ": " + error);
    emitter.emit_terminal_closed();
    return;
  }
  emitter.emit_terminal_connected();

  OutputBatcher batcher(emitter, nullptr);
  char buf[4096];
  run_connected(
      reader->fd(), input, batcher,
      [&](short revents) {
        auto n = ::read(reader->fd(), buf, sizeof buf);
        if (n > 0) {
          batcher.append(std::string_view(buf, static_cast<std::size_t>(n)));
          return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;  // nothing arrived after all
        // The device is gone (an adapter pulled, the other end of a pair closed).
        return !(n < 0 || (revents & (POLLERR | POLLHUP)));
      },
      // Bytes the port does not take are lost; a serial line has no window size.
      {[&](const std::string& bytes) { port->write_all(bytes, kWriteLimit); }, {}});
  input.close();
  emitter.emit_terminal_closed();
}

}  // namespace vl
