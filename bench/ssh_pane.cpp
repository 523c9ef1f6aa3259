// The SSH terminal pane printing 100 MB beside OpenSSH's client with a terminal (`ssh -tt`).
//
// Measures: the wall time from connecting to the end of 100,000,000 bytes of `yes` output printed
// on the server's terminal, both sides logging in with the same key to the same sshd (on the
// loopback of a network namespace of its own, the terminal tests' server and throw-away user):
// ours through `terminal_connect` and `terminal_write` as the interface drives a pane, the events
// decoded as the page does; OpenSSH's `ssh -tt` with the same command, its output read from a
// pipe. Alternately, three times each. Printed: both medians, the ratio ours / ssh, the
// throughput, and whether both received the same number of bytes between the two markers.
// Twice: on the machine as it is, and loaded (one CPU-bound process per core at normal
// priority, started before the runs and ended after them).
//
// Needs root (the namespace, the test user); sshd and ssh come with the test packages.
#include "bench_pair.hpp"
#include "support/terminal_peers.hpp"

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include <fstream>

namespace {

constexpr int kRuns = 3;
constexpr long kBytes = 100'000'000;
const std::string kCommand = "stty -echo; echo BEGIN-$((6*7)); yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO"
                             "PQRSTUVWXYZ | head -c " + std::to_string(kBytes) + "; echo END-$((6*7))";

// Counts the bytes between "BEGIN-42\r\n" and "END-42" in a stream fed piece by piece.
class Between {
 public:
  void feed(const char* data, std::size_t n) {
    if (finished_) return;
    window_.append(data, n);
    if (!begun_) {
      auto at = window_.find(kBegin);
      if (at == std::string::npos) {
        keep_tail();
        return;
      }
      begun_ = true;
      window_.erase(0, at + kBegin.size());
    }
    if (auto at = window_.find(kEnd); at != std::string::npos) {
      counted_ += static_cast<long>(at);
      finished_ = true;
      return;
    }
    // Everything but a possible start of the end marker is payload.
    std::size_t keep = std::min(window_.size(), kEnd.size());
    counted_ += static_cast<long>(window_.size() - keep);
    window_.erase(0, window_.size() - keep);
  }
  bool finished() const { return finished_; }
  long counted() const { return counted_; }

 private:
  void keep_tail() {
    if (window_.size() > kBegin.size()) window_.erase(0, window_.size() - kBegin.size());
  }
  static constexpr std::string_view kBegin = "BEGIN-42\r\n", kEnd = "END-42";
  std::string window_;
  bool begun_ = false, finished_ = false;
  long counted_ = 0;
};

// The pane's side: events of the current pane go into its counter.
struct Pane {
  std::mutex mu;
  std::condition_variable cv;
  std::string id;
  Between between;
  bool connected = false, ended = false;
  std::string error;

  void reset(const std::string& pane) {
    std::lock_guard lock(mu);
    id = pane, between = Between{}, connected = ended = false, error.clear();
  }
  void on_event(std::string_view name, const vl::Json& p) {
    if (name.rfind("terminal://", 0) != 0 || !p.is_object() || p.value("paneId", "") != id) return;
    std::lock_guard lock(mu);
    if (name == "terminal://connected") connected = true;
    if (name == "terminal://error") error = p.value("message", "error"), ended = true;
    if (name == "terminal://closed") ended = true;
    if (name == "terminal://data") {
      const std::string& b64 = p["data"].get_ref<const std::string&>();
      std::string raw(b64.size() / 4 * 3, '\0');
      int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                              reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
      if (n > 0) {
        std::size_t pad = (b64.size() > 0 && b64.back() == '=') + (b64.size() > 1 && b64[b64.size() - 2] == '=');
        between.feed(raw.data(), static_cast<std::size_t>(n) - pad);
      }
    }
    cv.notify_all();
  }
  bool wait(const std::function<bool()>& pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(120), [&] { return pred() || ended; }) && pred();
  }
};

// One CPU-bound process per core, at normal priority, for as long as it lives.
class CpuLoad {
 public:
  CpuLoad() {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~CpuLoad() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

struct Setup {
  bench::BenchApp& app;
  Pane& pane;
  std::string connection;
  const vl::test::SshServer& server;
  std::filesystem::path key;
};

void measure(const Setup& s, const std::string& mode) {
  auto& app = s.app;
  auto& pane = s.pane;
  const auto& server = s.server;
  const auto& key = s.key;
  const std::string& connection = s.connection;
  bench::note("-- " + mode);
  bench::Pair pair{"vorlinde SSH pane", "ssh -tt"};
  for (int run = 0; run < kRuns; ++run) {
    std::string id = "bench-" + mode.substr(0, 5) + std::to_string(run);
    pane.reset(id);
    auto start = bench::Clock::now();
    bool ok = app.call("terminal_connect", {{"paneId", id}, {"connectionId", connection}}).ok() &&
              pane.wait([&] { return pane.connected; }) &&
              app.call("terminal_write", {{"paneId", id}, {"data", kCommand + "\n"}}).ok() &&
              pane.wait([&] { return pane.between.finished(); });
    double seconds = bench::seconds_since(start);
    app.call("terminal_disconnect", {{"paneId", id}});
    if (!ok) {
      bench::note("our pane did not print it all: " + (pane.error.empty() ? std::string("time limit") : pane.error));
      break;
    }
    pair.ours.push_back(seconds);
    long ours_bytes = pane.between.counted();

    start = bench::Clock::now();
    vl::SpawnOptions opts;
    opts.stderr_mode = vl::ChildOutput::Null;
    std::string error;
    auto ssh = vl::ChildProcess::spawn({"ssh", "-tt", "-F", "/dev/null", "-i", key.string(), "-o", "BatchMode=yes",
                                        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-p",
                                        std::to_string(server.port()), server.user() + "@127.0.0.1", kCommand},
                                       opts, &error);
    if (!ssh) {
      bench::note("peer ssh: not run (" + error + ")");
      continue;
    }
    Between theirs;
    auto out = ssh->take_stdout();
    std::vector<char> buf(1 << 16);
    for (ssize_t n; (n = ::read(out.get(), buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) theirs.feed(buf.data(), static_cast<std::size_t>(n));
    int status = ssh->wait();
    seconds = bench::seconds_since(start);
    if (!theirs.finished()) {
      bench::note("ssh -tt did not print it all (exit status " + std::to_string(status) + ")");
      continue;
    }
    pair.peer.push_back(seconds);
    if (run == 0) bench::note("bytes between the markers: ours " + std::to_string(ours_bytes) + ", ssh " +
                              std::to_string(theirs.counted()));
    if (theirs.counted() != ours_bytes)
      pair.differ("ours " + std::to_string(ours_bytes) + " bytes, ssh " + std::to_string(theirs.counted()));
  }
  pair.print();
  if (!pair.ours.empty())
    bench::row("our pane, throughput", kBytes / bench::median(pair.ours) / 1e6, "MB/s", 1);
  if (!pair.peer.empty())
    bench::row("ssh -tt, throughput", kBytes / bench::median(pair.peer) / 1e6, "MB/s", 1);
  bench::note("goal: ratio at most 1.0");
}

}  // namespace

int main() {
  bench::title("SSH: 100 MB printed on the server's terminal; our pane vs ssh -tt");
  if (!bench::own_network_namespace()) return 0;
  vl::test::SshServer server;
  if (!server.running())
    return bench::not_run("sshd with a test user could not be started (needs root and openssh-server)");
  vl::test::TempDir dir;
  auto key = server.write_key(dir.path());

  Pane pane;
  bench::BenchApp app([&](std::string_view n, const vl::Json& p) { pane.on_event(n, p); });
  auto init = app.call("vault_init", {{"master", "a long master password"}});
  auto saved = app.call("save_connection", {{"connection",
                                             {{"name", "box"},
                                              {"protocol", "ssh"},
                                              {"host", "127.0.0.1"},
                                              {"port", server.port()},
                                              {"username", server.user()},
                                              {"authKind", "key"}}},
                                            {"secret", server.key()}});
  if (!init.ok() || !saved.ok())
    return bench::not_run("the connection could not be saved: " + init.error_text() + saved.error_text());
  const std::string connection = saved.json().get<std::string>();

  Setup setup{app, pane, connection, server, key};
  measure(setup, "the machine as it is");
  {
    CpuLoad load;
    measure(setup, "loaded: " + std::to_string(load.size()) + " CPU-bound processes");
  }
}
