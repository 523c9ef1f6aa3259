// What run_ssh_backup and its helper, vorlinde-sshfetch, say to each other. The helper makes the
// SSH connection of one backup in a process of its own: the copies of the password, the private
// key and the device's configuration that libssh and OpenSSL leave in memory they give back
// without wiping go when that process ends.
//
// Both directions are frames: a type byte, the payload's length (4 bytes, big-endian), the
// payload. The program starts the helper with its own process id as the only argument and writes
// the request on its standard input, as Field frames in this order: host, port (decimal), user
// name, authentication kind, secret, key passphrase (empty for none), command, milliseconds left
// of the deadline (decimal). Secrets never go on the command line or into the environment.
//
// The helper answers on its standard output: HostKey frames ask whether to accept the server's
// key (the program answers Accept or Refuse on the helper's standard input), Data frames carry
// the command's output in arrival order, and one Failed frame (the error text for the user) or
// Done frame ends the exchange.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vl::ssh_fetch {

inline constexpr const char* kHelperName = "vorlinde-sshfetch";

enum Frame : char {
  Field = 'A',
  Accept = 'Y',
  Refuse = 'N',
  HostKey = 'K',
  Data = 'D',
  Failed = 'E',
  Done = 'O',
};

// The largest payload either side sends or takes in one frame.
inline constexpr std::uint32_t kMaxFrame = 1u << 20;

inline bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// False at the end of the stream or on an error, with part of the bytes possibly read.
inline bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The payload is written straight from the caller's buffer: no copy of it is made here.
inline bool write_frame(int fd, Frame type, std::string_view payload) {
  if (payload.size() > kMaxFrame) return false;
  auto n = static_cast<std::uint32_t>(payload.size());
  unsigned char head[5] = {static_cast<unsigned char>(type), static_cast<unsigned char>(n >> 24),
                           static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                           static_cast<unsigned char>(n)};
  return write_all(fd, head, sizeof head) && write_all(fd, payload.data(), payload.size());
}

// Reads a frame's type and length; false at the end of the stream, on an error or for a length
// above kMaxFrame.
inline bool read_frame_head(int fd, char* type, std::uint32_t* size) {
  unsigned char head[5];
  if (!read_all(fd, head, sizeof head)) return false;
  *type = static_cast<char>(head[0]);
  *size = (std::uint32_t(head[1]) << 24) | (std::uint32_t(head[2]) << 16) | (std::uint32_t(head[3]) << 8) | head[4];
  return *size <= kMaxFrame;
}

}  // namespace vl::ssh_fetch
