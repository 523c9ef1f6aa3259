#include "terminal/ssh_client.hpp"

#include "lib/text.hpp"
#include "vault/vault.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

namespace vl {

namespace {

// Host-key algorithms in a fixed order, so that a server is always met with the same key type
// and its pinned fingerprint stays comparable. Nothing of the user's ssh files changes it.
constexpr const char* kHostKeyOrder =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr std::uint64_t kRekeyBytes = 1ull << 30;
constexpr std::uint32_t kRekeySeconds = 3600;
constexpr auto kWaitCap = std::chrono::milliseconds(50);
// Most bcrypt rounds of a key's passphrase derivation that a key may ask for (libssh takes
// about 8 ms a round here; ssh-keygen makes 16 unless told otherwise, guides suggest 100 or so).
constexpr std::uint32_t kMaxKeyRounds = 1000;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// The start of an "openssh-key-v1" private key: its cipher, and the rounds of its passphrase
// derivation when that is bcrypt. Nullopt for other forms.
struct OpensshKeyHeader {
  std::string cipher;
  std::string kdf;
  std::optional<std::uint32_t> bcrypt_rounds;
};

// Reads the big-endian numbers and length-prefixed strings of the key's binary form; false, and
// nothing read, where the rest is too short.
struct KeyReader {
  std::string_view rest;
  bool u32(std::uint32_t* out) {
    if (rest.size() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    *out = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    rest.remove_prefix(4);
    return true;
  }
  bool string(std::string* out) {
    std::uint32_t len = 0;
    KeyReader ahead = *this;
    if (!ahead.u32(&len) || ahead.rest.size() < len) return false;
    out->assign(ahead.rest.substr(0, len));
    rest = ahead.rest.substr(len);
    return true;
  }
};

std::optional<OpensshKeyHeader> openssh_key_header(const std::string& text) {
  static constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  static constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  auto b = text.find(kBegin);
  if (b == std::string::npos) return std::nullopt;
  auto e = text.find(kEnd, b);
  if (e == std::string::npos) return std::nullopt;
  std::string body;
  for (auto i = b + kBegin.size(); i < e; ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) body.push_back(text[i]);
  // Enough of the body for the magic, the cipher and KDF names and the KDF options.
  body.resize(std::min<std::size_t>(body.size(), 1024) / 4 * 4);
  std::string raw(body.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  if (n < 0) return std::nullopt;
  raw.resize(static_cast<std::size_t>(n));
  // The magic and its terminating byte, which libssh skips without looking at it.
  static constexpr std::string_view kMagic("openssh-key-v1");
  if (raw.size() < kMagic.size() + 1 || raw.compare(0, kMagic.size(), kMagic) != 0) return std::nullopt;
  KeyReader r{std::string_view(raw).substr(kMagic.size() + 1)};
  OpensshKeyHeader h;
  if (!r.string(&h.cipher)) return std::nullopt;
  std::string options;
  if (r.string(&h.kdf) && h.kdf == "bcrypt" && r.string(&options)) {
    // The options: the salt as a string, then the rounds.
    KeyReader o{options};
    std::string salt;
    std::uint32_t rounds = 0;
    if (o.string(&salt) && o.u32(&rounds)) h.bcrypt_rounds = rounds;
  }
  return h;
}

}  // namespace

// The whole buffer, not just the current length: a short secret that was moved away leaves its
// bytes in the moved-from string's own buffer while its length reads zero.
void wipe(std::string& secret) { wipe_text(secret); }

void wipe(std::optional<std::string>& secret) {
  if (secret) wipe(*secret);
  secret.reset();
}

std::string key_error_message(const std::string& key_text, bool has_passphrase, const std::string& decoder_error) {
  bool encrypted = key_text.find("ENCRYPTED") != std::string::npos ||
                   ascii_lower(decoder_error).find("encrypt") != std::string::npos;
  if (!encrypted) return "Could not read the private key: " + decoder_error;
  if (has_passphrase) return "Could not decrypt the private key \xE2\x80\x94 check the key passphrase.";
  return "This private key is passphrase-protected \xE2\x80\x94 add its passphrase to the connection.";
}

DecodedKey::DecodedKey(DecodedKey&& o) noexcept : key(std::exchange(o.key, nullptr)), error(std::move(o.error)) {}
DecodedKey::~DecodedKey() {
  if (key) ssh_key_free(key);
}

DecodedKey decode_private_key(const std::string& text, const std::optional<std::string>& passphrase) {
  init_library();
  DecodedKey out;
  // Never a null passphrase: libssh would otherwise ask on the controlling terminal.
  const char* pass = passphrase ? passphrase->c_str() : "";
  auto header = openssh_key_header(text);
  // libssh derives the key of the passphrase with as many bcrypt rounds as the key names, and
  // cannot be interrupted meanwhile: 4294967295 rounds would hold the session (and the program's
  // shutdown, which waits for it) for days. So with a passphrase, an OpenSSH key goes to libssh
  // only when its round count is read here and within bounds.
  if (passphrase && text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos) {
    if (!header || (header->kdf == "bcrypt" && !header->bcrypt_rounds)) {
      out.error = "unsupported or malformed private key";
      return out;
    }
    if (header->bcrypt_rounds && *header->bcrypt_rounds > kMaxKeyRounds) {
      out.error = "its passphrase derivation asks for " + std::to_string(*header->bcrypt_rounds) +
                  " rounds, more than the " + std::to_string(kMaxKeyRounds) + " this program allows";
      return out;
    }
  }
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), pass, nullptr, nullptr, &key) == SSH_OK && key) {
    out.key = key;
    return out;
  }
  if (key) ssh_key_free(key);
  if (header && header->cipher != "none")
    out.error = "the key is encrypted and could not be opened";
  else if (text.find("PRIVATE KEY-----") == std::string::npos)
    out.error = "no private key found in the text";
  else
    out.error = "unsupported or malformed private key";
  return out;
}

struct SshClient::Callbacks {
  ssh_channel_callbacks_struct cb{};
  std::function<void(const char*, std::size_t)> on_data;
  std::string early;  // output that arrived before anyone asked for it
  std::optional<int> exit_status;
  std::string exit_signal, exit_message;
};

namespace {
int channel_data_cb(ssh_session, ssh_channel, void* data, uint32_t len, int /*is_stderr*/, void* user) {
  auto* cbs = static_cast<SshClient::Callbacks*>(user);
  if (cbs->on_data)
    cbs->on_data(static_cast<const char*>(data), len);
  else
    cbs->early.append(static_cast<const char*>(data), len);
  return static_cast<int>(len);
}
void channel_exit_status_cb(ssh_session, ssh_channel, int status, void* user) {
  static_cast<SshClient::Callbacks*>(user)->exit_status = status;
}
void channel_exit_signal_cb(ssh_session, ssh_channel, const char* signal, int /*core*/, const char* errmsg,
                            const char* /*lang*/, void* user) {
  auto* cbs = static_cast<SshClient::Callbacks*>(user);
  cbs->exit_signal = signal ? signal : "";
  cbs->exit_message = errmsg ? errmsg : "";
}
}  // namespace

SshClient::SshClient() : callbacks_(std::make_unique<Callbacks>()) {
  init_library();
  session_ = ssh_new();
  if (!session_) return;
  int off = 0, on = 1;
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &off);  // the user's ssh config can run commands
  ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session_, SSH_OPTIONS_HOSTKEYS, kHostKeyOrder);
  std::uint64_t rekey_bytes = kRekeyBytes;
  std::uint32_t rekey_time = kRekeySeconds;
  ssh_options_set(session_, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
  ssh_options_set(session_, SSH_OPTIONS_REKEY_TIME, &rekey_time);
  ssh_options_set(session_, SSH_OPTIONS_NODELAY, &on);
  ssh_set_blocking(session_, 0);
}

SshClient::~SshClient() {
  if (channel_) {
    ssh_channel_free(channel_);
  }
  if (session_) {
    ssh_disconnect(session_);
    ssh_free(session_);
  }
}

SshWait SshClient::wait_once(std::chrono::milliseconds cap) {
  auto now = Clock::now();
  if (now >= deadline_) return SshWait::TimedOut;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
  int timeout = static_cast<int>(std::min(cap, left).count());
  pollfd fds[2];
  nfds_t n = 0;
  int sfd = session_ ? ssh_get_fd(session_) : -1;
  if (sfd >= 0) {
    short ev = POLLIN;
    if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) ev |= POLLOUT;
    fds[n++] = {sfd, ev, 0};
  }
  int ifd_index = -1;
  if (interrupt_fd_ >= 0) {
    ifd_index = static_cast<int>(n);
    fds[n++] = {interrupt_fd_, POLLIN, 0};
  }
  ::poll(fds, n, timeout);
  if (ifd_index >= 0 && (fds[ifd_index].revents & POLLIN) && on_interrupt_ && !on_interrupt_())
    return SshWait::Abandoned;
  return SshWait::Done;
}

SshWait SshClient::pump(const std::function<int()>& attempt, int again, int* result) {
  for (;;) {
    int rc = attempt();
    if (rc != again) {
      *result = rc;
      return SshWait::Done;
    }
    if (auto w = wait_once(kWaitCap); w != SshWait::Done) return w;
  }
}

SshWait SshClient::connect(const std::string& host, std::uint16_t port,
                           const std::function<bool(const std::string&)>& check) {
  if (!session_) {
    error_ = "out of memory";
    return SshWait::Failed;
  }
  unsigned int p = port;
  if (ssh_options_set(session_, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(session_, SSH_OPTIONS_PORT, &p) != SSH_OK) {
    error_ = ssh_get_error(session_);
    return SshWait::Failed;
  }
  int rc = SSH_ERROR;
  if (auto w = pump([&] { return ssh_connect(session_); }, SSH_AGAIN, &rc); w != SshWait::Done) return w;
  if (rc != SSH_OK) {
    error_ = ssh_get_error(session_);
    return SshWait::Failed;
  }
  note_received();

  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_, &key) != SSH_OK || !key) {
    error_ = ssh_get_error(session_);
    return SshWait::Failed;
  }
  unsigned char* hash = nullptr;
  std::size_t hlen = 0;
  int hrc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen);
  ssh_key_free(key);
  if (hrc != SSH_OK || !hash) {
    error_ = "could not read the server key";
    return SshWait::Failed;
  }
  std::string fingerprint = fingerprint_of_digest(hash, hlen);
  ssh_clean_pubkey_hash(&hash);
  if (!check(fingerprint)) {
    error_ = "Unknown server key";
    ssh_disconnect(session_);
    return SshWait::Failed;
  }
  return SshWait::Done;
}

SshWait SshClient::auth_none(const std::string& user) {
  int rc = SSH_AUTH_ERROR;
  auto w = pump([&] { return ssh_userauth_none(session_, user.c_str()); }, SSH_AUTH_AGAIN, &rc);
  if (w != SshWait::Done) return w;
  if (rc != SSH_AUTH_SUCCESS) return SshWait::Failed;
  return SshWait::Done;
}

SshWait SshClient::auth_password(const std::string& user, const std::string& password) {
  int rc = SSH_AUTH_ERROR;
  auto w = pump([&] { return ssh_userauth_password(session_, user.c_str(), password.c_str()); }, SSH_AUTH_AGAIN,
                &rc);
  if (w != SshWait::Done) return w;
  if (rc != SSH_AUTH_SUCCESS) return SshWait::Failed;
  return SshWait::Done;
}

SshWait SshClient::auth_key(const std::string& user, const DecodedKey& key) {
  int rc = SSH_AUTH_ERROR;
  auto w = pump([&] { return ssh_userauth_publickey(session_, user.c_str(), key.key); }, SSH_AUTH_AGAIN, &rc);
  if (w != SshWait::Done) return w;
  if (rc != SSH_AUTH_SUCCESS) return SshWait::Failed;
  return SshWait::Done;
}

SshWait SshClient::open_session_channel() {
  channel_ = ssh_channel_new(session_);
  if (!channel_) {
    error_ = ssh_get_error(session_);
    return SshWait::Failed;
  }
  int rc = SSH_ERROR;
  if (auto w = pump([&] { return ssh_channel_open_session(channel_); }, SSH_AGAIN, &rc); w != SshWait::Done)
    return w;
  if (rc != SSH_OK) {
    error_ = ssh_get_error(session_);
    return SshWait::Failed;
  }
  ssh_callbacks_init(&callbacks_->cb);
  callbacks_->cb.userdata = callbacks_.get();
  callbacks_->cb.channel_data_function = channel_data_cb;
  callbacks_->cb.channel_exit_status_function = channel_exit_status_cb;
  callbacks_->cb.channel_exit_signal_function = channel_exit_signal_cb;
  ssh_set_channel_callbacks(channel_, &callbacks_->cb);
  return SshWait::Done;
}

void SshClient::on_channel_data(std::function<void(const char*, std::size_t)> on_data) {
  callbacks_->on_data = std::move(on_data);
  if (callbacks_->on_data && !callbacks_->early.empty()) {
    callbacks_->on_data(callbacks_->early.data(), callbacks_->early.size());
    callbacks_->early.clear();
  }
}

SshWait SshClient::request_pty(const std::string& term, int cols, int rows) {
  int rc = SSH_ERROR;
  auto w = pump([&] { return ssh_channel_request_pty_size(channel_, term.c_str(), cols, rows); }, SSH_AGAIN, &rc);
  if (w != SshWait::Done) return w;
  return rc == SSH_OK ? SshWait::Done : SshWait::Failed;
}

SshWait SshClient::request_shell() {
  int rc = SSH_ERROR;
  auto w = pump([&] { return ssh_channel_request_shell(channel_); }, SSH_AGAIN, &rc);
  if (w != SshWait::Done) return w;
  return rc == SSH_OK ? SshWait::Done : SshWait::Failed;
}

SshWait SshClient::request_exec(const std::string& command) {
  int rc = SSH_ERROR;
  auto w = pump([&] { return ssh_channel_request_exec(channel_, command.c_str()); }, SSH_AGAIN, &rc);
  if (w != SshWait::Done) return w;
  if (rc == SSH_OK) return SshWait::Done;
  // The server refused the request: the channel then simply ends, which the reader sees.
  if (ssh_is_connected(session_) && ssh_channel_is_open(channel_)) return SshWait::Done;
  error_ = ssh_get_error(session_);
  return SshWait::Failed;
}

void SshClient::write(const std::string& bytes) {
  if (!channel_) return;
  std::size_t off = 0;
  // A full remote window takes the bytes a little later; a broken link drops them.
  auto limit = Clock::now() + std::chrono::seconds(5);
  while (off < bytes.size()) {
    int n = ssh_channel_write(channel_, bytes.data() + off, static_cast<uint32_t>(bytes.size() - off));
    if (n < 0) return;
    off += static_cast<std::size_t>(n);
    if (off < bytes.size()) {
      if (Clock::now() >= limit || !ssh_is_connected(session_)) return;
      int fd = ssh_get_fd(session_);
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, 20);
      if (ssh_channel_poll_timeout(channel_, 0, 0) == SSH_ERROR) return;
    }
  }
}

void SshClient::change_window(int cols, int rows) {
  if (channel_) ssh_channel_change_pty_size(channel_, cols, rows);
}

void SshClient::note_received() {
  last_received_ = Clock::now();
  keepalives_unanswered_ = 0;
}

bool SshClient::poll_channel(std::chrono::milliseconds limit, bool* interrupted) {
  *interrupted = false;
  if (!channel_ || !ssh_is_connected(session_)) return false;
  auto now = Clock::now();
  auto keepalive_due = last_received_ + keepalive_;
  auto until_keepalive = std::chrono::ceil<std::chrono::milliseconds>(keepalive_due - now);
  int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, std::min(limit, until_keepalive).count()));

  pollfd fds[2];
  nfds_t n = 0;
  int sfd = ssh_get_fd(session_);
  short ev = POLLIN;
  if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) ev |= POLLOUT;
  fds[n++] = {sfd, ev, 0};
  if (interrupt_fd_ >= 0) fds[n++] = {interrupt_fd_, POLLIN, 0};
  ::poll(fds, n, timeout);
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) note_received();
  if (n > 1 && (fds[1].revents & POLLIN)) *interrupted = true;

  // Process whatever arrived: the data callback receives the output in arrival order.
  int rc = ssh_channel_poll_timeout(channel_, 0, 0);
  if (rc == SSH_ERROR || rc == SSH_EOF) return false;
  if (!ssh_is_connected(session_) || ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_)) return false;

  if (Clock::now() >= last_received_ + keepalive_) {
    if (keepalives_unanswered_ >= 3) return false;
    ssh_send_keepalive(session_);
    ++keepalives_unanswered_;
    last_received_ = Clock::now();  // the next period starts now; an answer resets the count
  }
  return true;
}

std::optional<std::string> SshClient::end_reason() const {
  if (!session_ || !channel_) return std::nullopt;
  const auto& cbs = *callbacks_;
  if (!cbs.exit_signal.empty()) {
    std::string text = "The remote shell was ended by signal " + cbs.exit_signal;
    if (!cbs.exit_message.empty()) text += " (" + cbs.exit_message + ")";
    return text;
  }
  if (cbs.exit_status) return "The remote shell exited with status " + std::to_string(*cbs.exit_status);
  if (keepalives_unanswered_ >= 3) return std::string("The server stopped answering");
  if (!ssh_is_connected(session_)) {
    // The server's own words when it said goodbye, else the connection simply went.
    const std::string why = ssh_get_error(session_);
    const std::string disconnect = "SSH_MSG_DISCONNECT: ";
    if (auto at = why.find(disconnect); at != std::string::npos)
      return "The server disconnected: " + why.substr(at + disconnect.size());
    return std::string("Connection closed by the server");
  }
  if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) return std::string("The server ended the session");
  return std::nullopt;
}

}  // namespace vl
