// Real peers for the terminal tests, each started in the foreground on loopback by its fixture
// and removed afterwards: an sshd with its own keys and a throw-away user, a telnetd behind
// socat, and socat pseudo-terminal pairs that stand in for serial lines.
#pragma once

#include "platform/process.hpp"
#include "support/test_app.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vl::test {

// A fresh folder (mode 0755 so that the test user can read it), removed with its contents.

// A loopback TCP port that was free a moment ago.
std::uint16_t free_loopback_port();
// Waits until something accepts on 127.0.0.1:port, or the child ended, or the time ran out.
bool wait_for_listener(std::uint16_t port, ChildProcess& child);
// Reads a whole file.
std::string read_text(const std::filesystem::path& p);

class SshServer {
 public:
  SshServer();
  ~SshServer();

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // Unencrypted and passphrase-protected client keys (OpenSSH form), both authorised.
  const std::string& key() const { return key_; }
  const std::string& encrypted_key() const { return encrypted_key_; }
  const std::string& key_passphrase() const { return key_passphrase_; }
  // Writes key() to `dir`/id, readable by its owner only, as ssh wants it; answers the path.
  std::filesystem::path write_key(const std::filesystem::path& dir) const;
  // The host key's fingerprint as ssh-keygen shows it.
  const std::string& host_fingerprint() const { return host_fingerprint_; }
  bool running() const { return started_; }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::string user_, password_, key_, encrypted_key_, key_passphrase_, host_fingerprint_;
  bool user_made_ = false;
  bool started_ = false;
  ChildProcess sshd_;
};

class TelnetServer {
 public:
  // `shell` is a script of fixtures/terminal that telnetd runs in place of a log-in.
  explicit TelnetServer(const std::string& shell = "telnet_shell.sh");
  ~TelnetServer() = default;
  std::uint16_t port() const { return port_; }
  bool running() const { return started_; }

 private:
  std::uint16_t port_ = 0;
  bool started_ = false;
  ChildProcess socat_;
};

// Two linked pseudo-terminals: what is written to one end is read from the other.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair() = default;
  std::string a() const { return (dir_.path() / "ttyA").string(); }
  std::string b() const { return (dir_.path() / "ttyB").string(); }
  bool running() const { return started_; }
  // Ends socat: both ends go away, as when an adapter is pulled.
  void stop() { socat_.terminate_and_reap(); }

 private:
  TempDir dir_;
  bool started_ = false;
  ChildProcess socat_;
};

}  // namespace vl::test

#include "support/test_app.hpp"

namespace vl::test {

// Events of one pane.
std::vector<RecordedEvent> pane_events(const std::vector<RecordedEvent>& all, const std::string& pane,
                                       const std::string& name = "");
// The pane's output so far, decoded from its "terminal://data" events.
std::string pane_output(const std::vector<RecordedEvent>& all, const std::string& pane);
// Waits for the pane's nth event of that name (1-based).
bool wait_pane_event(TestApp& t, const std::string& pane, const std::string& name, std::size_t nth = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(25));
// Waits until the pane's output holds `text`.
bool wait_pane_output(TestApp& t, const std::string& pane, const std::string& text,
                      std::chrono::milliseconds limit = std::chrono::seconds(25));
// Creates and unlocks a vault and saves one connection; answers its id.
std::string save_connection(TestApp& t, const Json& connection, const std::optional<std::string>& secret = {},
                            const std::optional<std::string>& passphrase = {});

}  // namespace vl::test
