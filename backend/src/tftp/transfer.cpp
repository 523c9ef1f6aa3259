#include "tftp/transfer.hpp"

#include "platform/random.hpp"
#include "tftp/io.hpp"
#include "tftp/names.hpp"
#include "tftp/packet.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace vl::tftp {

namespace {

using asio::ip::udp;

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The cause of a failed open or write as the transfer log shows it. A link in the served folder
// that leads out of it is refused by the kernel with EXDEV, whose own text ("Invalid cross-device
// link") would send the user looking at mounts.
std::string file_error_text(int err) {
  return err == EXDEV ? "the file is outside the served folder" : errno_text(err);
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += (i ? "/" : "") + parts[i];
  return s.empty() ? "." : s;
}

// A socket on an ephemeral port of the client's family, connected to the client: the transfer's
// identifier, which also keeps every other sender away from it. Each receive and send on it waits
// at most the transfer time-out; the thread sleeps in the kernel meanwhile.
UniqueFd open_transfer_socket(const udp::endpoint& client) {
  const int family = client.protocol().family();
  UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_storage any{};
  any.ss_family = static_cast<sa_family_t>(family);
  const socklen_t any_len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  const timeval limit{static_cast<time_t>(kTimeout.count()), 0};
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), any_len) != 0 ||
      ::connect(fd.get(), client.data(), static_cast<socklen_t>(client.size())) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    fd.reset();
  return fd;
}

// Sends one datagram on the connected socket; false on failure.
bool send_packet(int fd, std::span<const std::uint8_t> packet) {
  for (;;) {
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Waits up to the transfer time-out for one datagram; its length, or nothing on time-out or
// failure (a datagram longer than `buf` counts as a failure).
std::optional<std::size_t> receive(int fd, std::span<std::uint8_t> buf) {
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || static_cast<std::size_t>(n) > buf.size()) return std::nullopt;
    return static_cast<std::size_t>(n);
  }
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

// Where an upload is written as its blocks arrive; it replaces the target only once complete.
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
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // 0, or the error that keeps the upload from being stored.
  int error() const { return error_; }
  // Removes the partial upload; the target stays as it was.
  void discard() {
    if (fd_) ::unlinkat(parent_.get(), temp_.c_str(), 0);
    fd_.reset();
  }
  // Writes one block; 0 or the error of the write.
  int append(std::span<const std::uint8_t> data) {
    while (!error_ && !data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        break;
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return error_;
  }
  // Puts the upload in place; 0 or the error that kept it from there.
  int commit() {
    if (!error_ && (::fsync(fd_.get()) != 0 ||
                    ::renameat(parent_.get(), temp_.c_str(), parent_.get(), final_.c_str()) != 0))
      error_ = errno;
    if (!error_) fd_.reset();  // renamed: nothing to remove
    return error_;
  }

 private:
  std::string final_;
  std::string temp_;
  UniqueFd parent_;
  UniqueFd fd_;
  int error_ = 0;
};

struct BlocksSent {
  std::uint64_t offset = 0;  // bytes acknowledged
  const char* status = "done";
  std::string error;         // empty when done
  bool stopped = false;      // the program is ending: nothing more to report
};

// The whole download after its start: every block sent and acknowledged in turn, each one sent
// up to kMaxAttempts times. Blocks the calling thread, which sleeps in the kernel while it waits
// for each answer.
BlocksSent send_blocks(int sock_fd, int file_fd, const std::atomic<bool>& stopping) {
  BlockReader reader(file_fd);
  std::vector<std::uint8_t> buf(kReceiveBuffer);
  std::array<std::uint8_t, 4 + kBlockSize> packet{0, 3};
  std::uint16_t number = 1;
  BlocksSent out;
  for (;;) {
    auto block = reader.next();
    if (!block) {
      out.status = "error";
      out.error = "read failed: " + errno_text(errno);
      send_packet(sock_fd, build_error(0, "read failed"));
      return out;
    }
    packet[2] = static_cast<std::uint8_t>(number >> 8);
    packet[3] = static_cast<std::uint8_t>(number);
    if (!block->empty()) std::memcpy(packet.data() + 4, block->data(), block->size());
    const std::span<const std::uint8_t> datagram(packet.data(), 4 + block->size());
    bool acked = false;
    for (int sends = 0; sends < kMaxAttempts && !acked; ++sends) {
      if (!send_packet(sock_fd, datagram)) break;
      auto len = receive(sock_fd, buf);
      if (stopping.load(std::memory_order_relaxed)) {
        out.stopped = true;
        return out;
      }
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

// What a transfer's thread shares with the runner: its slot, through which a shutdown reaches
// the transfer's socket.
struct Transfers::Reach {
  std::mutex& mu;
  Slot& slot;
  const std::atomic<bool>& stopping;
};

namespace {

// The transfer's socket, known to the runner while it is open.
class TransferSocket {
 public:
  TransferSocket(Transfers::Reach& reach, const udp::endpoint& client) : reach_(reach), fd_(open_transfer_socket(client)) {
    if (!fd_) return;
    std::lock_guard lock(reach_.mu);
    if (reach_.stopping.load()) fd_.reset();
    else reach_.slot.sock = fd_.get();
  }
  ~TransferSocket() {
    if (!fd_) return;
    std::lock_guard lock(reach_.mu);
    reach_.slot.sock = -1;  // closed right after, once no shutdown can reach for it
  }
  TransferSocket(const TransferSocket&) = delete;
  TransferSocket& operator=(const TransferSocket&) = delete;
  explicit operator bool() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

 private:
  Transfers::Reach& reach_;
  UniqueFd fd_;
};

void read_transfer(App& app, const DirHandle& dir, const std::string& filename, const udp::endpoint& client,
                   Transfers::Reach& reach) {
  TransferEvents emit{app, filename, "read", peer_text(client)};
  auto parts_or_refused = accepted_parts(filename, client, emit);
  if (!parts_or_refused) return;
  const auto& parts = *parts_or_refused;
  // Only regular files are served. O_NONBLOCK keeps a FIFO in the folder from blocking the
  // thread in open(); a FIFO, socket or device is then refused, since none of them has an end the
  // transfer could reach or a size it could announce.
  UniqueFd file(open_beneath(dir->get(), join(parts, parts.size()), O_RDONLY | O_NONBLOCK));
  struct stat st{};
  int err = !file ? errno : ::fstat(file.get(), &st) != 0 ? errno : 0;
  std::string cause = err ? file_error_text(err) : S_ISDIR(st.st_mode) ? errno_text(EISDIR)
                                                  : !S_ISREG(st.st_mode) ? "not a regular file" : "";
  if (!cause.empty()) {
    send_error(client, 1, "file not found");
    std::string e = "read failed: " + cause;
    return emit(0, "error", &e);
  }
  TransferSocket sock(reach, client);
  if (!sock) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  emit(size, "start");
  auto run = send_blocks(sock.fd(), file.get(), reach.stopping);
  if (run.stopped) return;
  emit(run.offset, run.status, run.error.empty() ? nullptr : &run.error);
}

// Tells the client that its upload cannot be stored, in place of the ACK of the block that
// failed: ERROR 3 when the disk is full, ERROR 0 otherwise. Nothing of the upload is left.
void refuse_upload(int sock_fd, UploadFile& upload, const TransferEvents& emit, std::uint64_t stored, int err) {
  upload.discard();
  send_packet(sock_fd, err == ENOSPC || err == EDQUOT ? build_error(3, "Disk full or allocation exceeded")
                                                      : build_error(0, "write failed"));
  std::string e = "save failed: " + file_error_text(err);
  emit(stored, "error", &e);
}

void write_transfer(App& app, const DirHandle& dir, const std::string& filename, const udp::endpoint& client,
                    Transfers::Reach& reach) {
  TransferEvents emit{app, filename, "write", peer_text(client)};
  auto parts_or_refused = accepted_parts(filename, client, emit);
  if (!parts_or_refused) return;
  TransferSocket sock(reach, client);
  if (!sock) return;
  emit(0, "start");

  // The file is made before the client sends anything, so that a target that cannot be written
  // is refused before the first block, never after the last.
  UploadFile upload(dir->get(), *parts_or_refused);
  if (int err = upload.error()) return refuse_upload(sock.fd(), upload, emit, 0, err);
  if (!send_packet(sock.fd(), build_ack(0))) return;

  std::vector<std::uint8_t> buf(kReceiveBuffer);
  std::uint16_t last = 0;
  std::uint64_t received = 0;
  for (;;) {
    auto len = receive(sock.fd(), buf);
    if (reach.stopping.load(std::memory_order_relaxed)) return;
    if (!len) {
      std::string e = "timed out waiting for DATA";
      upload.discard();  // gone before anyone hears the transfer ended
      return emit(received, "error", &e);
    }
    auto p = parse_packet(std::span(buf).first(*len));
    if (auto* data = std::get_if<Data>(&p)) {
      if (data->block != static_cast<std::uint16_t>(last + 1)) {
        send_packet(sock.fd(), build_ack(last));  // a repeat: acknowledged, not appended
        continue;
      }
      // A block is acknowledged only once it is stored, the last one only once the whole file is
      // in place: an ACK tells the client that its data is safe.
      const bool final = data->data.size() < kBlockSize;
      if (int err = upload.append(data->data); err || (final && (err = upload.commit())))
        return refuse_upload(sock.fd(), upload, emit, received, err);
      received += data->data.size();
      last = data->block;
      send_packet(sock.fd(), build_ack(last));
      if (final) return emit(received, "done");
    } else if (auto* error = std::get_if<Error>(&p)) {
      std::string e = "client aborted: " + error->message;
      upload.discard();
      return emit(received, "error", &e);
    }
  }
}

}  // namespace

void Transfers::start(App& app, DirHandle dir, Direction direction, std::string filename, udp::endpoint client) {
  const char* packet_text = "too many transfers, try again later";
  std::string event_text;
  {
    std::lock_guard lock(mu_);
    if (stopping_.load()) return;
    reap_finished();
    std::size_t running = 0, from_client = 0;
    for (const auto& s : slots_) {
      running += !s.done;
      from_client += !s.done && s.client == client.address();
    }
    if (running >= kMaxRunning) {
      event_text = "refused: " + std::to_string(kMaxRunning) + " transfers are already running";
    } else if (from_client >= kMaxPerAddress) {
      packet_text = "too many transfers from this address, try again later";
      event_text = "refused: " + std::to_string(kMaxPerAddress) + " transfers from this address are already running";
    } else {
      Slot& slot = slots_.emplace_back();
      slot.client = client.address();
      try {
        slot.thread = std::thread([this, &slot, &app, dir, direction, filename, client] {
          Reach reach{mu_, slot, stopping_};
          try {
            if (direction == Direction::Read) read_transfer(app, dir, filename, client, reach);
            else write_transfer(app, dir, filename, client, reach);
          } catch (const std::exception&) {
            // Out of memory or a failed event: the transfer ends; its slot must not stay taken.
          }
          std::lock_guard lock(mu_);
          slot.done = true;
        });
        return;
      } catch (const std::system_error&) {
        slots_.pop_back();
        event_text = "refused: no thread for another transfer";
      }
    }
  }
  send_error(client, 0, packet_text);
  emit_transfer(app, filename, direction == Direction::Read ? "read" : "write", peer_text(client), 0, "error",
                &event_text);
}

void Transfers::reap_finished() {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();  // it set `done` as its last step: the join does not wait
    it = slots_.erase(it);
  }
}

void Transfers::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_.store(true);
    // A receive on a socket that is shut down returns at once.
    for (const auto& s : slots_)
      if (s.sock >= 0) ::shutdown(s.sock, SHUT_RDWR);
  }
  // Without the lock, which the threads take once more on their way out. No slot is added once
  // `stopping_` is set.
  for (auto& s : slots_)
    if (s.thread.joinable()) s.thread.join();
  std::lock_guard lock(mu_);
  slots_.clear();
}

}  // namespace vl::tftp
