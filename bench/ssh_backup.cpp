// Configuration backups over SSH beside OpenSSH's client.
//
// Measures: the wall time of 20 backups started at once, and of one backup alone (the median of
// 20 one after the other), each fetching a configuration of 100 kB with `cat`, both sides logging
// in with the same key to the same sshd (on the loopback of a network namespace of its own, the
// terminal tests' server and throw-away user): ours through `run_ssh_backup` as the Backups tab
// calls it, OpenSSH's `ssh` with the same command, its output read from a pipe. Alternately, five
// times each. Printed: both medians and the ratio ours / ssh, and whether every output was the
// file. Twice: on the machine as it is, and loaded (one CPU-bound process per core).
//
// Needs root (the namespace, the test user); sshd and ssh come with the test packages.
#include "bench_pair.hpp"
#include "support/terminal_peers.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace {

constexpr int kRuns = 5;
constexpr int kAtOnce = 20;

struct Setup {
  bench::BenchApp& app;
  std::string connection;
  const vl::test::SshServer& server;
  std::filesystem::path key;
  std::string command;
  std::string expected;
};

// One backup of ours; false when it failed or its output was not the file.
bool ours(const Setup& s, std::string* why) {
  auto out = s.app.call("run_ssh_backup", {{"connectionId", s.connection}, {"command", s.command}});
  if (!out.ok()) {
    *why = out.error_text();
    return false;
  }
  if (out.json().get_ref<const std::string&>() != s.expected) {
    *why = "another output";
    return false;
  }
  return true;
}

bool theirs(const Setup& s, std::string* why) {
  vl::SpawnOptions opts;
  opts.stderr_mode = vl::ChildOutput::Null;
  std::string error;
  auto ssh = vl::ChildProcess::spawn({"ssh", "-F", "/dev/null", "-i", s.key.string(), "-o", "BatchMode=yes", "-o",
                                      "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-p",
                                      std::to_string(s.server.port()), s.server.user() + "@127.0.0.1", s.command},
                                     opts, &error);
  if (!ssh) {
    *why = error;
    return false;
  }
  std::string got;
  auto out = ssh->take_stdout();
  std::vector<char> buf(1 << 16);
  for (ssize_t n; (n = ::read(out.get(), buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) got.append(buf.data(), static_cast<std::size_t>(n));
  int status = ssh->wait();
  if (status != 0 || got != s.expected) {
    *why = "exit status " + std::to_string(status) + (got != s.expected ? ", another output" : "");
    return false;
  }
  return true;
}

// `count` at once; the wall time, or a negative number when one of them failed.
double at_once(const Setup& s, bool (*one)(const Setup&, std::string*), int count, std::string* why) {
  std::vector<std::string> whys(static_cast<std::size_t>(count));
  std::vector<char> oks(static_cast<std::size_t>(count), 0);
  auto start = bench::Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] { oks[static_cast<std::size_t>(i)] = one(s, &whys[static_cast<std::size_t>(i)]); });
  for (auto& t : threads) t.join();
  double seconds = bench::seconds_since(start);
  for (int i = 0; i < count; ++i)
    if (!oks[static_cast<std::size_t>(i)]) {
      *why = whys[static_cast<std::size_t>(i)];
      return -1;
    }
  return seconds;
}

void measure(const Setup& s, const std::string& mode) {
  bench::note("-- " + mode);
  bench::Pair many{"vorlinde, 20 backups at once", "ssh, 20 at once"};
  bench::Pair single{"vorlinde, one backup", "ssh, one"};
  for (int run = 0; run < kRuns; ++run) {
    std::string why;
    double t = at_once(s, ours, kAtOnce, &why);
    if (t < 0) many.differ("ours: " + why);
    else many.ours.push_back(t);
    t = at_once(s, theirs, kAtOnce, &why);
    if (t < 0) many.differ("ssh: " + why);
    else many.peer.push_back(t);
  }
  std::vector<double> ours_one, theirs_one;
  for (int i = 0; i < kAtOnce; ++i) {
    std::string why;
    double t = at_once(s, ours, 1, &why);
    if (t < 0) single.differ("ours: " + why);
    else ours_one.push_back(t);
    t = at_once(s, theirs, 1, &why);
    if (t < 0) single.differ("ssh: " + why);
    else theirs_one.push_back(t);
  }
  single.ours = ours_one;
  single.peer = theirs_one;
  many.print();
  single.print();
}

}  // namespace

int main() {
  bench::title("SSH configuration backups: run_ssh_backup vs ssh, 100 kB each");
  if (!bench::own_network_namespace()) return 0;
  vl::test::SshServer server;
  if (!server.running())
    return bench::not_run("sshd with a test user could not be started (needs root and openssh-server)");
  vl::test::TempDir dir;
  auto key = server.write_key(dir.path());
  // A configuration of 100 kB that the test user can read.
  std::string config;
  for (int i = 0; config.size() < 100'000; ++i)
    config += "interface GigabitEthernet0/" + std::to_string(i) + "\n description uplink " + std::to_string(i) +
              "\n switchport mode trunk\n!\n";
  auto file = dir.path() / "running-config";
  std::ofstream(file) << config;
  ::chmod(file.c_str(), 0644);

  bench::BenchApp app;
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

  Setup setup{app, saved.json().get<std::string>(), server, key, "cat " + file.string(), config};
  measure(setup, "the machine as it is");
  {
    bench::Load load;
    measure(setup, load.describe());
  }
}
