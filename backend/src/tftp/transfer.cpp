#include "tftp/transfer.hpp"

#include "platform/random.hpp"
#include "tftp/io.hpp"
#include "tftp/names.hpp"
#include "tftp/packet.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace vl::tftp {

namespace {

using asio::ip::udp;

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// A socket on an ephemeral port of the client's family, connected to the client: the transfer's
// identifier, which also keeps every other sender away from it.
asio::error_code bind_transfer_socket(udp::socket& sock, const udp::endpoint& client) {
  asio::error_code ec;
  sock.open(client.protocol(), ec);
  if (!ec)
    sock.bind(udp::endpoint(client.address().is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                     : asio::ip::address(asio::ip::address_v6::any()),
                            0),
              ec);
  if (!ec) sock.connect(client, ec);
  return ec;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += (i ? "/" : "") + parts[i];
  return s.empty() ? "." : s;
}

// The served file, read ahead in large pieces and handed out one block at a time, so any size
// is served without holding it in memory and without a read per block.
class BlockReader {
 public:
  explicit BlockReader(int fd) : fd_(fd), buf_(kReadAhead) {}
  // The next block (shorter at the end of the file), or nothing with errno set.
  std::optional<std::span<const std::uint8_t>> next() {
    if (end_ - pos_ < kBlockSize && !eof_) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      while (end_ < buf_.size()) {
        ssize_t n = ::pread(fd_, buf_.data() + end_, buf_.size() - end_, static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) {
          eof_ = true;
          break;
        }
        end_ += static_cast<std::size_t>(n);
        offset_ += static_cast<std::uint64_t>(n);
      }
    }
    std::size_t len = std::min(kBlockSize, end_ - pos_);
    std::span<const std::uint8_t> block(buf_.data() + pos_, len);
    pos_ += len;
    return block;
  }

 private:
  static constexpr std::size_t kReadAhead = 64 * 1024;
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;
  bool eof_ = false;
};

// Where an upload is written until its last block arrives; it replaces the target only then.
class UploadFile {
 public:
  UploadFile(int dir_fd, const std::vector<std::string>& parts) : final_(parts.back()) {
    parent_.reset(open_beneath(dir_fd, join(parts, parts.size() - 1), O_PATH | O_DIRECTORY));
    if (!parent_) {
      error_ = errno;
      return;
    }
    auto r = random_value<std::uint64_t>();
    // Cut so that the temporary name fits wherever the final name (up to 255 bytes) does.
    temp_ = "." + final_.substr(0, 200) + ".upload-" + std::to_string(r);
    fd_.reset(::openat(parent_.get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd_) error_ = errno;
  }
  ~UploadFile() { discard(); }
  // Removes the partial upload; the target stays as it was.
  void discard() {
    if (fd_) ::unlinkat(parent_.get(), temp_.c_str(), 0);
    fd_.reset();
  }
  void append(std::span<const std::uint8_t> data) {
    while (!error_ && !data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return;
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
  }
  // Puts the upload in place; 0 or the error that kept it from there.
  int commit() {
    if (error_) return error_;
    if (::fsync(fd_.get()) != 0 || ::renameat(parent_.get(), temp_.c_str(), parent_.get(), final_.c_str()) != 0)
      return errno;
    fd_.reset();  // renamed: nothing to remove
    return 0;
  }

 private:
  std::string final_;
  std::string temp_;
  UniqueFd parent_;
  UniqueFd fd_;
  int error_ = 0;
};

// Sends one datagram on the connected socket, waiting for room if it has none; false on failure.
bool send_now(int fd, std::span<const std::uint8_t> packet) {
  for (;;) {
    if (::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
}

// Receives one datagram if one is there; its length, nothing when none is waiting, or -1 on
// failure (a datagram longer than `buf` counts as a failure, as in the asynchronous path).
std::optional<ssize_t> receive_waiting(int fd, std::span<std::uint8_t> buf) {
  ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
  if (n >= 0) return static_cast<std::size_t>(n) > buf.size() ? -1 : n;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
  return -1;
}

// Waits for the client's answers. A client on a fast link answers within microseconds, and
// putting the thread to sleep and waking it again then costs more than the answer itself, so the
// wait first looks for the answer for a short while; as long as answers stop arriving within that
// while, the wait goes to sleep at once (and looks again now and then, as the link may speed up).
class AnswerWait {
 public:
  // Waits up to the transfer time-out for one datagram; its length, or nothing on time-out or
  // failure.
  std::optional<std::size_t> receive(int fd, std::span<std::uint8_t> buf) {
    const auto start = std::chrono::steady_clock::now();
    if (skip_ == 0) {
      const auto spin_until = start + kSpin;
      do {
        if (auto n = receive_waiting(fd, buf)) return finish(*n);
      } while (std::chrono::steady_clock::now() < spin_until);
      skip_ = kSkipAfterMiss;
    } else {
      --skip_;
    }
    const auto deadline = start + kTimeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count()) + 1) == 0) continue;  // the loop ends it at the deadline
      if (auto n = receive_waiting(fd, buf)) return finish(*n);
    }
  }

 private:
  static constexpr auto kSpin = std::chrono::microseconds(60);
  static constexpr int kSkipAfterMiss = 256;

  static std::optional<std::size_t> finish(ssize_t n) {
    if (n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
  }

  int skip_ = 0;  // answers still to wait for by sleeping at once
};

struct BlocksSent {
  std::uint64_t offset = 0;  // bytes acknowledged
  const char* status = "done";
  std::string error;         // empty when done
};

// The whole download after its start: every block sent and acknowledged in turn, each one sent
// up to kMaxAttempts times. Blocks the calling thread.
BlocksSent send_blocks(int sock_fd, int file_fd) {
  BlockReader reader(file_fd);
  std::vector<std::uint8_t> buf(kReceiveBuffer);
  std::uint16_t number = 1;
  AnswerWait wait;
  BlocksSent out;
  for (;;) {
    auto block = reader.next();
    if (!block) {
      out.status = "error";
      out.error = "read failed: " + errno_text(errno);
      send_now(sock_fd, build_error(0, "read failed"));
      return out;
    }
    auto packet = build_data(number, *block);
    bool acked = false;
    for (int sends = 0; sends < kMaxAttempts && !acked; ++sends) {
      if (!send_now(sock_fd, packet)) break;
      auto len = wait.receive(sock_fd, buf);
      if (!len) continue;
      auto p = parse_packet(std::span(buf).first(*len));
      if (auto* ack = std::get_if<Ack>(&p); ack && ack->block == number) {
        acked = true;
      } else if (auto* error = std::get_if<Error>(&p)) {
        out.status = "error";
        out.error = "client aborted: " + error->message;
        return out;
      }
    }
    if (!acked) {
      out.status = "error";
      out.error = "timed out waiting for ACK";
      return out;
    }
    out.offset += block->size();
    if (block->size() < kBlockSize) return out;
    ++number;  // 65535 wraps to 0
  }
}

// The "tftp://transfer" events of one transfer.
struct TransferEvents {
  App& app;
  const std::string& filename;
  const char* direction;
  std::string peer;
  void operator()(std::uint64_t bytes, const char* status, const std::string* error = nullptr) const {
    emit_transfer(app, filename, direction, peer, bytes, status, error);
  }
};

// The path parts of a requested name; nothing once a refused name has been answered with an
// error and reported.
std::optional<std::vector<std::string>> accepted_parts(const std::string& filename, const udp::endpoint& client,
                                                       const TransferEvents& emit) {
  auto checked = check_filename(filename);
  if (auto* refusal = std::get_if<Refusal>(&checked)) {
    send_error(client, 2, refusal->text);
    const std::string e = refusal->text;
    emit(0, "error", &e);
    return std::nullopt;
  }
  return std::get<std::vector<std::string>>(std::move(checked));
}

}  // namespace

asio::awaitable<void> handle_read_request(App& app, DirHandle dir, std::string filename, udp::endpoint client) {
  TransferEvents emit{app, filename, "read", peer_text(client)};
  auto parts_or_refused = accepted_parts(filename, client, emit);
  if (!parts_or_refused) co_return;
  const auto& parts = *parts_or_refused;
  // Only regular files are served. O_NONBLOCK keeps a FIFO in the folder from blocking the
  // runtime's thread in open(); a FIFO, socket or device is then refused, since none of them has
  // an end the transfer could reach or a size it could announce.
  UniqueFd file(open_beneath(dir->get(), join(parts, parts.size()), O_RDONLY | O_NONBLOCK));
  struct stat st{};
  int err = !file ? errno : ::fstat(file.get(), &st) != 0 ? errno : 0;
  std::string cause = err ? errno_text(err) : S_ISDIR(st.st_mode) ? errno_text(EISDIR)
                                             : !S_ISREG(st.st_mode) ? "not a regular file" : "";
  if (!cause.empty()) {
    send_error(client, 1, "file not found");
    std::string e = "read failed: " + cause;
    co_return emit(0, "error", &e);
  }
  udp::socket sock(co_await asio::this_coro::executor);
  if (bind_transfer_socket(sock, client)) co_return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  emit(size, "start");

  // The lock-step exchange runs as one blocking piece: each block then waits for its ACK in the
  // kernel (poll), as a process per transfer would, with no trip through the runtime per block.
  const int sock_fd = sock.native_handle(), file_fd = file.get();
  auto run = co_await on_blocking_pool(app, [sock_fd, file_fd] {
    return std::make_shared<const BlocksSent>(send_blocks(sock_fd, file_fd));
  });
  emit(run->offset, run->status, run->error.empty() ? nullptr : &run->error);
}

asio::awaitable<void> handle_write_request(App& app, DirHandle dir, std::string filename, udp::endpoint client) {
  TransferEvents emit{app, filename, "write", peer_text(client)};
  auto parts_or_refused = accepted_parts(filename, client, emit);
  if (!parts_or_refused) co_return;
  const auto& parts = *parts_or_refused;
  udp::socket sock(co_await asio::this_coro::executor);
  if (bind_transfer_socket(sock, client)) co_return;
  emit(0, "start");

  // A target that cannot be written is only reported once the client has sent everything.
  UploadFile upload(dir->get(), parts);
  TransferLink link(sock);
  auto first_ack = build_ack(0);
  if (co_await link.send(first_ack)) co_return;

  std::vector<std::uint8_t> buf(kReceiveBuffer);
  std::uint16_t last = 0;
  std::uint64_t received = 0;
  for (;;) {
    auto [rec, len] = co_await link.receive(buf);
    if (rec) {
      std::string e = "timed out waiting for DATA";
      upload.discard();  // gone before anyone hears the transfer ended
      co_return emit(received, "error", &e);
    }
    auto p = parse_packet(std::span(buf).first(len));
    if (auto* data = std::get_if<Data>(&p)) {
      if (data->block != static_cast<std::uint16_t>(last + 1)) {
        auto again = build_ack(last);
        co_await link.send(again);  // a repeat: acknowledged, not appended
        continue;
      }
      upload.append(data->data);
      received += data->data.size();
      last = data->block;
      auto ack = build_ack(last);
      co_await link.send(ack);
      if (data->data.size() < kBlockSize) break;
    } else if (auto* error = std::get_if<Error>(&p)) {
      std::string e = "client aborted: " + error->message;
      upload.discard();
      co_return emit(received, "error", &e);
    }
  }
  if (int err = upload.commit()) {
    auto refusal = build_error(0, "write failed");
    co_await link.send(refusal);
    std::string e = "save failed: " + errno_text(err);
    upload.discard();
    co_return emit(received, "error", &e);
  }
  emit(received, "done");
}

}  // namespace vl::tftp
