// The SSH client that terminal sessions and configuration backups share: one libssh session
// driven without blocking from one thread, with the fixed settings, the host-key check against
// the trust store before authentication, and the channel's output in arrival order.
#pragma once

#include "terminal/host_keys.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_key_struct;

namespace vl {

using Clock = std::chrono::steady_clock;

// How a wait of the client ended.
enum class SshWait { Done, Failed, TimedOut, Abandoned };

// Overwrites a secret's bytes with zeros and empties it.
void wipe(std::string& secret);
void wipe(std::optional<std::string>& secret);

// The message for a private key that could not be decoded: the key looks encrypted when its
// text holds "ENCRYPTED" or the decoder's error speaks of encryption.
std::string key_error_message(const std::string& key_text, bool has_passphrase, const std::string& decoder_error);

// An owned private key; empty when decoding failed, with `error` describing why.
struct DecodedKey {
  ssh_key_struct* key = nullptr;
  std::string error;
  DecodedKey() = default;
  DecodedKey(DecodedKey&& o) noexcept;
  DecodedKey& operator=(DecodedKey&&) = delete;
  ~DecodedKey();
};
// Decodes a private-key text; an absent or empty passphrase counts as none (and never prompts).
DecodedKey decode_private_key(const std::string& text, const std::optional<std::string>& passphrase);

class SshClient {
 public:
  // Called whenever `interrupt_fd` becomes readable during a wait; answering false abandons the
  // wait (SshWait::Abandoned).
  using Interrupt = std::function<bool()>;

  SshClient();
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  std::chrono::milliseconds time_left() const {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  }
  void set_interrupt(int fd, Interrupt on_ready) {
    interrupt_fd_ = fd;
    on_interrupt_ = std::move(on_ready);
  }
  // Keep-alive period; a fourth silent period after three unanswered requests ends the link.
  void set_keepalive(std::chrono::milliseconds period) { keepalive_ = period; }

  // Connects and completes the key exchange. Then checks the server key: `check` answers
  // whether to accept it; a refusal fails with "Unknown server key".
  SshWait connect(const std::string& host, std::uint16_t port,
                  const std::function<bool(const std::string& fingerprint)>& check);
  SshWait auth_none(const std::string& user);
  SshWait auth_password(const std::string& user, const std::string& password);
  SshWait auth_key(const std::string& user, const DecodedKey& key);
  SshWait open_session_channel();
  // Output of the channel (both streams, in arrival order) goes to `on_data` from now on.
  void on_channel_data(std::function<void(const char*, std::size_t)> on_data);
  SshWait request_pty(const std::string& term, int cols, int rows);
  SshWait request_shell();
  // Sends the exec request; a refusal by the server is not a failure.
  SshWait request_exec(const std::string& command);

  // Connected phase: writes to the channel (failures ignored), window changes.
  void write(const std::string& bytes);
  void change_window(int cols, int rows);

  // Waits up to `limit` for traffic or the interrupt descriptor and processes what arrived.
  // Answers false once the channel has ended (end of file, close, or a lost connection).
  bool poll_channel(std::chrono::milliseconds limit, bool* interrupted);

  // Why the channel ended, once poll_channel answered false: the remote command's exit status or
  // signal, the server's disconnect message, a lost connection. Nothing while the channel is open.
  std::optional<std::string> end_reason() const;

  // The client's text for the last failure.
  const std::string& error() const { return error_; }

  struct Callbacks;

 private:
  SshWait pump(const std::function<int()>& attempt, int again, int* result);
  SshWait wait_once(std::chrono::milliseconds cap);
  void note_received();

  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  std::unique_ptr<Callbacks> callbacks_;
  Clock::time_point deadline_ = Clock::time_point::max();
  int interrupt_fd_ = -1;
  Interrupt on_interrupt_;
  std::string error_;
  std::chrono::milliseconds keepalive_{30000};
  Clock::time_point last_received_ = Clock::now();
  int keepalives_unanswered_ = 0;
};

}  // namespace vl
