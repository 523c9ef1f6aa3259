#include "support/terminal_peers.hpp"

#include "support/test_app.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace vl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool wait_for_listener(std::uint16_t port, ChildProcess& child) {
  auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    if (child.try_wait()) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
void write_text(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}
}  // namespace

SshServer::SshServer() {
  const fs::path& d = dir_.path();
  user_ = "vlterm" + std::to_string(::getpid());
  password_ = "Pw-" + std::to_string(::getpid()) + "-loopback";
  key_passphrase_ = "correct horse";
  if (sh("ssh-keygen -q -t ed25519 -N '' -C host -f " + (d / "host_ed25519").string()) != 0) return;
  if (sh("ssh-keygen -q -t ed25519 -N '' -C client -f " + (d / "client").string()) != 0) return;
  if (sh("ssh-keygen -q -t ed25519 -N '" + key_passphrase_ + "' -C enc -f " + (d / "client_enc").string()) != 0) return;
  key_ = read_text(d / "client");
  encrypted_key_ = read_text(d / "client_enc");
  write_text(d / "authorized_keys", read_text(d / "client.pub") + read_text(d / "client_enc.pub"));
  host_fingerprint_ = sh_out("ssh-keygen -l -E sha256 -f " + (d / "host_ed25519.pub").string() + " | cut -d' ' -f2");
  while (!host_fingerprint_.empty() && host_fingerprint_.back() == '\n') host_fingerprint_.pop_back();

  // useradd waits for the password file's lock, so parallel fixtures are fine.
  if (sh("useradd -M -d " + d.string() + " -s /bin/sh " + user_) != 0) return;
  user_made_ = true;
  if (sh("echo '" + user_ + ":" + password_ + "' | chpasswd") != 0) return;

  write_text(d / "sshd_config",
             "HostKey " + (d / "host_ed25519").string() +
                 "\n"
                 "ListenAddress 127.0.0.1\n"
                 "PidFile none\n"
                 "UsePAM no\n"
                 "StrictModes no\n"
                 "PasswordAuthentication yes\n"
                 "KbdInteractiveAuthentication no\n"
                 "PubkeyAuthentication yes\n"
                 "AuthorizedKeysFile " +
                 (d / "authorized_keys").string() +
                 "\n"
                 "PermitRootLogin no\n"
                 // Tests log in many times at once; sshd would drop some of them from 10 on.
                 "MaxStartups 100\n"
                 "AllowUsers " +
                 user_ + "\n");
  fs::create_directories("/run/sshd");
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
    port_ = free_loopback_port();
    std::string error;
    SpawnOptions opts;
    opts.stdout_mode = ChildOutput::Null;
    opts.stderr_mode = ChildOutput::Null;
    auto child = ChildProcess::spawn({"/usr/sbin/sshd", "-D", "-e", "-f", (d / "sshd_config").string(), "-p",
                                      std::to_string(port_)},
                                     opts, &error);
    if (!child) return;
    sshd_ = std::move(*child);
    started_ = wait_for_listener(port_, sshd_);
  }
}

std::filesystem::path SshServer::write_key(const std::filesystem::path& dir) const {
  auto path = dir / "id";
  {
    std::ofstream(path) << key_;
  }
  ::chmod(path.c_str(), 0600);
  return path;
}

SshServer::~SshServer() {
  sshd_.terminate_and_reap();
  // Forced: a command of a test may still be finishing under this user.
  if (user_made_) sh("userdel -f " + user_ + " 2>/dev/null");
}

TelnetServer::TelnetServer(const std::string& script) {
  std::string shell = std::string(VORLINDE_TEST_FIXTURES) + "/terminal/" + script;
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
    port_ = free_loopback_port();
    std::string error;
    SpawnOptions opts;
    opts.stdout_mode = ChildOutput::Null;
    opts.stderr_mode = ChildOutput::Null;
    auto child = ChildProcess::spawn({"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
                                      "EXEC:/usr/sbin/telnetd -h -E " + shell + ",nofork"},
                                     opts, &error);
    if (!child) return;
    socat_ = std::move(*child);
    started_ = wait_for_listener(port_, socat_);
  }
}

PtyPair::PtyPair() {
  std::string error;
  SpawnOptions opts;
  opts.stdout_mode = ChildOutput::Null;
  opts.stderr_mode = ChildOutput::Null;
  auto child = ChildProcess::spawn({"socat", "pty,raw,echo=0,link=" + a(), "pty,raw,echo=0,link=" + b()}, opts, &error);
  if (!child) return;
  socat_ = std::move(*child);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(a()) && fs::exists(b())) {
      started_ = true;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace vl::test

#include <openssl/evp.h>

namespace vl::test {

std::vector<RecordedEvent> pane_events(const std::vector<RecordedEvent>& all, const std::string& pane,
                                       const std::string& name) {
  std::vector<RecordedEvent> out;
  for (const auto& e : all) {
    if (e.name.rfind("terminal://", 0) != 0 || !name.empty() && e.name != name) continue;
    if (e.payload.is_object() && e.payload.value("paneId", "") == pane) out.push_back(e);
  }
  return out;
}

static std::string base64_decode(const std::string& b64) {
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return "<bad base64>";
  std::size_t pad = 0;
  if (!b64.empty() && b64.back() == '=') ++pad;
  if (b64.size() > 1 && b64[b64.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string pane_output(const std::vector<RecordedEvent>& all, const std::string& pane) {
  std::string out;
  for (const auto& e : pane_events(all, pane, "terminal://data"))
    out += base64_decode(e.payload["data"].get<std::string>());
  return out;
}

bool wait_pane_event(TestApp& t, const std::string& pane, const std::string& name, std::size_t nth,
                     std::chrono::milliseconds limit) {
  return t.sink().wait_for([&](const auto& evs) { return pane_events(evs, pane, name).size() >= nth; }, limit);
}

bool wait_pane_output(TestApp& t, const std::string& pane, const std::string& text, std::chrono::milliseconds limit) {
  return t.sink().wait_for([&](const auto& evs) { return pane_output(evs, pane).find(text) != std::string::npos; },
                           limit);
}

std::string save_connection(TestApp& t, const Json& connection, const std::optional<std::string>& secret,
                            const std::optional<std::string>& passphrase) {
  auto status = t.call("vault_status");
  if (!status.ok() || !status.json().value("unlocked", false)) {
    auto init = t.call("vault_init", {{"master", "a long master password"}});
    if (!init.ok()) return "vault_init: " + init.error_text();
  }
  Json args{{"connection", connection}};
  if (secret) args["secret"] = *secret;
  if (passphrase) args["keyPassphrase"] = *passphrase;
  auto saved = t.call("save_connection", args);
  return saved.ok() ? saved.json().get<std::string>() : "save_connection: " + saved.error_text();
}

}  // namespace vl::test
