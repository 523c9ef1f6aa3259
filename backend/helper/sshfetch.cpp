// vorlinde-sshfetch: the SSH side of one configuration backup (connect, host-key check, log-in,
// the command, its output), in a process of its own that run_ssh_backup starts for that one
// call. libssh and OpenSSL give back their packet buffers, the decoded private key's scratch and
// the received configuration without wiping them; here that memory ends with the process instead
// of staying in the program's. What is said over the pipes is in terminal/ssh_fetch.hpp.
//
//   vorlinde-sshfetch <pid of the program>
//
// Exit status: 0 the exchange ended with a Done or Failed frame, 1 the program went away or
// closed its side, 2 a bad request. The program kills it when the call ends before that, and the
// kernel does when the program's thread that started it ends.
#include "terminal/ssh_client.hpp"
#include "terminal/ssh_fetch.hpp"
#include "vault/vault.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fetch = vl::ssh_fetch;
using vl::SshWait;

constexpr int kIn = 0;
constexpr int kOut = 1;

// The request's fields, in the order the program writes them.
struct Request {
  std::string host, port, user, auth_kind, secret, passphrase, command, deadline_ms;
  ~Request() {
    for (auto* s : {&host, &port, &user, &auth_kind, &secret, &passphrase, &command, &deadline_ms}) vl::wipe_text(*s);
  }
};

bool read_field(std::string& out) {
  char type = 0;
  std::uint32_t size = 0;
  if (!fetch::read_frame_head(kIn, &type, &size) || type != fetch::Field) return false;
  // Sized once, on the heap: nothing of a secret is left in a buffer given back as it grows.
  out.reserve(std::max<std::size_t>(size, 32));
  out.resize(size);
  return fetch::read_all(kIn, out.data(), size);
}

std::optional<long> number(const std::string& text, long low, long high) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return std::nullopt;
  return v;
}

// The program's answer to a host-key question; a refusal when it has gone.
bool ask_about_host_key(const std::string& fingerprint) {
  if (!fetch::write_frame(kOut, fetch::HostKey, fingerprint)) return false;
  char type = 0;
  std::uint32_t size = 0;
  return fetch::read_frame_head(kIn, &type, &size) && size == 0 && type == fetch::Accept;
}

// The exchange of run_ssh_backup from its connect on: the answer's Data frames, then the error
// text for a Failed frame, or nullopt for Done. `gone` is set when the program went away.
std::optional<std::string> fetch_output(Request& r, bool* gone) {
  const std::string timed_out = "Connection timed out after 15s";
  auto port = number(r.port, 1, 65535);
  auto left = number(r.deadline_ms, 0, 3600 * 1000);
  if (!port || !left) return std::string("malformed request");

  vl::SshClient client;
  client.set_deadline(vl::Clock::now() + std::chrono::milliseconds(*left));
  auto check = [&](const std::string& fingerprint) { return ask_about_host_key(fingerprint); };
  auto ended = [&](SshWait w, std::string text) -> std::optional<std::string> {
    return w == SshWait::TimedOut ? timed_out : std::move(text);
  };

  if (auto w = client.connect(r.host, static_cast<std::uint16_t>(*port), check); w != SshWait::Done)
    return ended(w, "Connection failed: " + client.error());

  SshWait auth = SshWait::Failed;
  if (r.auth_kind == "password") {
    auth = client.auth_password(r.user, r.secret);
  } else if (r.auth_kind == "key") {
    std::optional<std::string> passphrase;
    if (!r.passphrase.empty()) passphrase = std::move(r.passphrase);
    vl::DecodedKey key = vl::decode_private_key(r.secret, passphrase);
    vl::wipe(passphrase);
    vl::wipe_text(r.secret);
    if (key.key) auth = client.auth_key(r.user, key);
  }
  vl::wipe_text(r.secret);
  vl::wipe_text(r.passphrase);
  if (auth != SshWait::Done) return ended(auth, "Authentication failed");

  if (auto w = client.open_session_channel(); w != SshWait::Done)
    return ended(w, "Failed to open channel: " + client.error());
  bool written = true;
  client.on_channel_data([&](const char* data, std::size_t len) {
    while (written && len > 0) {
      std::size_t n = std::min<std::size_t>(len, fetch::kMaxFrame);
      written = fetch::write_frame(kOut, fetch::Data, std::string_view(data, n));
      data += n;
      len -= n;
    }
  });
  if (auto w = client.request_exec(r.command); w != SshWait::Done)
    return ended(w, "Failed to execute command: " + client.error());

  bool interrupted = false;
  while (written) {
    auto left_now = client.time_left();
    if (left_now <= std::chrono::milliseconds::zero()) return timed_out;
    if (!client.poll_channel(std::min(left_now, std::chrono::milliseconds(100)), &interrupted)) break;
  }
  client.on_channel_data({});
  if (!written) *gone = true;  // the program closed its side
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // No core file, and no reading of this memory by other processes of the user.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Never outlive the program: killed when the thread that started us ends, and not started at
  // all for a program that is already gone.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (argc != 2) return 2;
  auto parent = number(argv[1], 1, 1L << 30);
  if (!parent || ::getppid() != static_cast<pid_t>(*parent)) return 1;

  Request r;
  for (auto* s : {&r.host, &r.port, &r.user, &r.auth_kind, &r.secret, &r.passphrase, &r.command, &r.deadline_ms})
    if (!read_field(*s)) return 2;

  bool gone = false;
  std::optional<std::string> failure = fetch_output(r, &gone);
  if (gone) return 1;
  // The connection is closed by now (fetch_output's client is gone): the last frame follows it.
  bool sent = failure ? fetch::write_frame(kOut, fetch::Failed, *failure) : fetch::write_frame(kOut, fetch::Done, {});
  return sent ? 0 : 1;
}
