// run_ssh_backup: one command over SSH for a saved connection, its whole output as text.
//
// The SSH side (connect, log-in, the command, its output) runs in vorlinde-sshfetch, a process
// started beside the program for this one call (terminal/ssh_fetch.hpp): libssh and OpenSSL
// give back the memory that held the password, the decoded key and the received configuration
// without wiping it, and there it ends with the helper. The program keeps the host-key check
// (the trust store and its locks are the terminal's), and one buffer of the output, wiped once
// the answer is made. Locking the vault ends a running backup.
#include "lib/command.hpp"
#include "platform/process.hpp"
#include "terminal/host_keys.hpp"
#include "terminal/sessions.hpp"
#include "terminal/ssh_client.hpp"
#include "terminal/ssh_fetch.hpp"
#include "terminal/terminal.hpp"
#include "vault/vault.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace vl {

namespace {

namespace fetch = ssh_fetch;

// The most output a backup takes: far beyond any device's configuration, and few enough that the
// copies the answer's way to the page makes of it (sealed, encoded, handed to the view) stay small.
constexpr std::size_t kMaxOutput = std::size_t(64) << 20;
constexpr const char* kTooLarge = "The command's output is larger than 64 MiB";
constexpr const char* kStoppedByLock = "The backup was stopped: the vault was locked";
// How long after the deadline the helper's own answer is waited for before it is killed.
constexpr auto kHelperGrace = std::chrono::seconds(1);
// How often a running backup looks whether the vault was locked.
constexpr auto kLockLook = std::chrono::milliseconds(50);

std::filesystem::path helper_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  return self.parent_path() / fetch::kHelperName;
}

// The program's side of the pipes to the helper. Every read and write gives up at the helper's
// time limit and at a lock of the vault, looked at before each step and while waiting: a helper
// that stops half-way through a frame, or reads nothing of its input, holds the call no longer
// than one that says nothing, and one that never stops writing is still ended by a lock.
class HelperPipes {
 public:
  enum class Io { ok, gone, timed_out, locked };

  // `seen`: the count of locks the call began with.
  HelperPipes(UniqueFd to, UniqueFd from, Clock::time_point end, const std::atomic<std::uint64_t>& locks,
              std::uint64_t seen)
      : to_(std::move(to)), from_(std::move(from)), end_(end), locks_(locks), seen_(seen) {
    for (int fd : {to_.get(), from_.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  Io write_frame(fetch::Frame type, std::string_view payload) {
    if (payload.size() > fetch::kMaxFrame) return Io::gone;
    auto n = static_cast<std::uint32_t>(payload.size());
    unsigned char head[5] = {static_cast<unsigned char>(type), static_cast<unsigned char>(n >> 24),
                             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n)};
    Io io = write(head, sizeof head);
    return io == Io::ok ? write(payload.data(), payload.size()) : io;
  }

  // A frame's type and length; `gone` for a length above the largest frame.
  Io read_head(char* type, std::uint32_t* size) {
    unsigned char head[5];
    if (Io io = read(head, sizeof head); io != Io::ok) return io;
    *type = static_cast<char>(head[0]);
    *size = (std::uint32_t(head[1]) << 24) | (std::uint32_t(head[2]) << 16) | (std::uint32_t(head[3]) << 8) | head[4];
    return *size <= fetch::kMaxFrame ? Io::ok : Io::gone;
  }

  Io read(void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
      if (Io io = stopped(); io != Io::ok) return io;
      ssize_t n = ::read(from_.get(), p, size);
      if (n > 0) {
        p += n;
        size -= static_cast<std::size_t>(n);
      } else if (n == 0) {
        return Io::gone;
      } else if (errno == EAGAIN) {
        if (Io io = wait(from_.get(), POLLIN); io != Io::ok) return io;
      } else if (errno != EINTR) {
        return Io::gone;
      }
    }
    return Io::ok;
  }

 private:
  Io write(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      if (Io io = stopped(); io != Io::ok) return io;
      ssize_t n = ::write(to_.get(), p, size);
      if (n > 0) {
        p += n;
        size -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        if (Io io = wait(to_.get(), POLLOUT); io != Io::ok) return io;
      } else if (n == 0 || errno != EINTR) {
        return Io::gone;
      }
    }
    return Io::ok;
  }

  Io stopped() const {
    if (locks_.load() != seen_) return Io::locked;
    return Clock::now() >= end_ ? Io::timed_out : Io::ok;
  }

  // Until `fd` is ready (or hung up: the next read or write tells), the time is up or the vault
  // is locked.
  Io wait(int fd, short events) {
    for (;;) {
      if (Io io = stopped(); io != Io::ok) return io;
      auto slice = std::min<Clock::duration>(kLockLook, end_ - Clock::now());
      pollfd p{fd, events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
      if (rc < 0 && errno != EINTR) return Io::gone;
      if (rc > 0) return Io::ok;
    }
  }

  UniqueFd to_;
  UniqueFd from_;
  Clock::time_point end_;
  const std::atomic<std::uint64_t>& locks_;
  std::uint64_t seen_;
};

// Room for `more` bytes after what `buf` holds; a buffer outgrown is wiped before it is given back.
void reserve_wiping(std::string& buf, std::size_t more) {
  if (buf.capacity() - buf.size() >= more) return;
  std::string bigger;
  bigger.reserve(std::max(buf.size() + more, 2 * buf.capacity()));
  bigger.assign(buf);
  wipe_text(buf);
  buf = std::move(bigger);
}

Outcome run_ssh_backup(App& app, VaultState& vault, const std::string& connection_id, const std::string& command) {
  // Any lock from here on ends the backup, even one that comes before the connection is loaded.
  const std::uint64_t locks = vault.locks.load();
  auto loaded = get_connection_with_secrets(vault, connection_id);
  if (!loaded) return fail(loaded.error());
  RemoteTarget target = remote_target_of(std::move(loaded.value()));
  const auto deadline = Clock::now() + kConnectDeadline;
  const std::string timed_out = "Connection timed out after 15s";

  auto path = helper_path();
  std::string error = "the program's own path is unknown";
  SpawnOptions opts;
  opts.stderr_mode = ChildOutput::Null;
  opts.input = "";  // a pipe for the request: secrets never go on the command line
  std::optional<ChildProcess> child;
  if (!path.empty()) child = ChildProcess::spawn({path.string(), std::to_string(::getpid())}, opts, &error);
  if (!child) {
    target.wipe_secrets();
    return fail("Connection failed: the SSH helper " + path.string() + " could not be started (" + error + ")");
  }
  using Io = HelperPipes::Io;
  HelperPipes pipes(child->take_stdin(), child->take_stdout(), deadline + kHelperGrace, vault.locks, locks);
  const std::string gone = "Connection failed: the SSH helper ended unexpectedly";
  auto failed = [&](Io io) {
    return fail(io == Io::locked ? kStoppedByLock : io == Io::timed_out ? timed_out : gone);
  };

  const std::string none;
  const std::string port = std::to_string(target.port);
  const std::string left = std::to_string(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  Io sent = Io::ok;
  const std::string* fields[] = {&target.host, &port, &target.username, &target.auth_kind,
                                 target.secret ? &*target.secret : &none,
                                 target.key_passphrase ? &*target.key_passphrase : &none, &command, &left};
  for (const std::string* field : fields)
    if (sent == Io::ok) sent = pipes.write_frame(fetch::Field, *field);
  target.wipe_secrets();
  if (sent != Io::ok) return failed(sent);

  const std::string host_port = host_port_text(target.host, target.port);
  const auto store = known_hosts_path(app);
  std::string output;  // the command's output; wiped however this ends
  output.reserve(4096);
  WipeOnExit wipe_output(output);
  for (;;) {
    char type = 0;
    std::uint32_t size = 0;
    // The helper is killed on the way out of every failure.
    if (Io io = pipes.read_head(&type, &size); io != Io::ok) return failed(io);
    if (type == fetch::Data) {
      if (output.size() + size > kMaxOutput) return fail(kTooLarge);
      reserve_wiping(output, size);
      std::size_t at = output.size();
      output.resize(at + size);
      if (Io io = pipes.read(output.data() + at, size); io != Io::ok) return failed(io);
    } else if (type == fetch::HostKey || type == fetch::Failed) {
      if (size > 4096) return fail(gone);
      std::string text(size, '\0');
      if (Io io = pipes.read(text.data(), size); io != Io::ok) return failed(io);
      if (type == fetch::Failed) return fail(text);
      bool accept = check_host_key(host_port, text, store).accept;
      if (Io io = pipes.write_frame(accept ? fetch::Accept : fetch::Refuse, {}); io != Io::ok) return failed(io);
    } else if (type == fetch::Done && size == 0) {
      break;
    } else {
      return fail(gone);
    }
  }
  child->terminate_and_reap();  // it is ending by itself; nothing of it is waited for
  if (vault.locks.load() != locks) return fail(kStoppedByLock);

  // Moved, not copied, where it is valid UTF-8; otherwise decoded into a buffer of its final size.
  std::string text;
  if (utf8_valid(output)) {
    text = std::move(output);
  } else {
    text.reserve(3 * output.size());
    utf8_lossy_append(output, text);
  }
  return ok(Json(std::move(text)));
}

}  // namespace

VL_COMMAND_WAITS(run_ssh_backup) {
  auto& vault = inv.state<VaultState>();
  auto connection_id = inv.text("connectionId");
  auto command = inv.text("command", TextUse::ProgramArg);
  return run_ssh_backup(inv.app(), vault, connection_id, command);
}

}  // namespace vl
