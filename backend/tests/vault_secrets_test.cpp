// What is left of the vault's secrets in the memory of a running copy once its vault is locked.
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "support/terminal_peers.hpp"
#include "support/test_app.hpp"
#include "support/vault_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace vl::test {
namespace {

// Which of the needles occur anywhere in the readable memory of a process, read through
// /proc/<pid>/mem; `where` gets the regions (their lines in /proc/<pid>/maps) they occur in. As
// root this reads a non-dumpable process too, and regions left out of core dumps as well: it sees
// more than a core file would. Regions of a gigabyte and more are address space reserved by a
// sanitizer, not memory the program wrote.
std::vector<std::string> found_in_memory(pid_t pid, const std::vector<std::string>& needles,
                                         std::string* where = nullptr) {
  std::set<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  UniqueFd mem(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY));
  if (!mem) throw std::runtime_error("cannot open the memory of " + std::to_string(pid));
  std::size_t longest = 0;
  for (const auto& n : needles) longest = std::max(longest, n.size());
  constexpr std::size_t kChunk = 4 << 20;
  std::string buf;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    if (perms.empty() || perms[0] != 'r' || line.find("[vvar") != std::string::npos) continue;
    auto dash = range.find('-');
    auto from = std::stoull(range.substr(0, dash), nullptr, 16);
    auto to = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (to - from >= (1ull << 30)) continue;
    // Chunk by chunk, each starting with the end of the one before so that nothing is split.
    buf.clear();
    for (auto at = from; at < to;) {
      std::size_t keep = std::min(buf.size(), longest);
      buf.erase(0, buf.size() - keep);
      std::size_t want = std::min<std::uint64_t>(kChunk, to - at);
      buf.resize(keep + want);
      ssize_t n = ::pread(mem.get(), buf.data() + keep, want, static_cast<off_t>(at));
      if (n <= 0) break;
      buf.resize(keep + static_cast<std::size_t>(n));
      at += static_cast<std::uint64_t>(n);
      for (const auto& needle : needles)
        if (auto hit = buf.find(needle); hit != std::string::npos) {
          if (where && !found.count(needle)) *where += line + "\n";
          found.insert(needle);
        }
    }
  }
  std::vector<std::string> out;
  for (const auto& n : needles)
    if (found.count(n)) out.push_back(n);
  return out;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// A copy of the program creates and unlocks a vault, saves a connection with its SSH password,
// opens it as a terminal does, saves and lists a configuration backup (with an SNMP community and
// an enable secret in it), and locks the vault. Its memory, read whole as root, then holds none of
// the secrets and not the vault key; while the vault was open the key was there (which shows that
// the reading sees the memory where it is kept). The process is not dumpable.
// With `ssh`, the connection is for that server and a backup is also made over SSH: the SSH password
// goes through a real log-in and the configuration comes back from the server. With `running`, the
// server sends the configuration and then stalls: the lock comes while the backup runs, and ends it.
void expect_nothing_left_after_the_lock(const SshServer* ssh, bool running = false) {
  const std::string master = "memory-test master password 7f3a";
  const std::string ssh_password = ssh ? ssh->password() : "memory-test ssh password 91c2";
  const std::string community = "memtestcommunity5d8e";
  const std::string enable = "enable secret memtest-enable-b41f";
  const std::string config = "hostname r1;snmp-server community " + community + " RO;" + enable + ";";

  TempDir dir;
  std::vector<std::string> args = {VORLINDE_VAULT_SECRETS, (dir.path() / "data").string()};
  if (ssh) {
    // What the server sends back: other texts than the one the driver saves itself.
    auto file = dir.path() / "running-config";
    std::string text = "hostname r2\nsnmp-server community " + community + "-dev RO\n" + enable + "-dev\n";
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::others_read | std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    args.insert(args.end(), {std::to_string(ssh->port()), ssh->user(), file.string()});
    if (running) args.push_back("running");
  }
  SpawnOptions opts;
  opts.stderr_mode = ChildOutput::Null;
  opts.input = "";  // a pipe of our own
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) opts.env.push_back(std::string(name) + "=" + v);
  std::string err;
  auto child = ChildProcess::spawn(args, opts, &err);
  ASSERT_TRUE(child) << err;
  UniqueFd to_child = child->take_stdin();
  UniqueFd from_child = child->take_stdout();
  auto say = [&](const std::string& text) {
    ASSERT_EQ(::write(to_child.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  say(master + "\n" + ssh_password + "\n" + config + "\n");
  ASSERT_EQ(read_line(from_child.get()), "unlocked");

  // The key, as the vault's salt and default costs make it from the master password.
  std::string key;
  {
    RawVault raw(dir.path() / "data" / "vault.db");
    auto salt = vault::get_meta(raw.db.get(), "salt");
    ASSERT_TRUE(salt);
    auto k = vault::derive_key(std::span(reinterpret_cast<const std::uint8_t*>(master.data()), master.size()), *salt,
                               vault::KdfCosts{});
    key.assign(reinterpret_cast<const char*>(k.data()), k.size());
  }
  const std::string folder = (dir.path() / "data").string();  // a text the program keeps all along
  EXPECT_EQ(found_in_memory(child->pid(), {key, folder}), (std::vector<std::string>{key, folder}))
      << "the reading does not see the memory where the key is kept";

  if (running) {
    // The configuration has come into the program (the backup holds it until the command ends).
    std::vector<std::string> sent = {community + "-dev", enable + "-dev"};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (found_in_memory(child->pid(), sent) != sent && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(found_in_memory(child->pid(), sent), sent) << "the configuration never arrived";
  }

  say("\n");
  EXPECT_EQ(read_line(from_child.get()), "locked dumpable=0");
  if (running) {
    auto locked = std::chrono::steady_clock::now();
    EXPECT_EQ(read_line(from_child.get()), "backup: The backup was stopped: the vault was locked");
    EXPECT_LT(std::chrono::steady_clock::now() - locked, std::chrono::seconds(5));
    // Its helper is gone with it.
    std::string children;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child->pid()) + "/task"))
      children += read_text(e.path() / "children");
    EXPECT_EQ(children, "");
  }
  EXPECT_EQ(found_in_memory(child->pid(), {folder}), std::vector<std::string>{folder});
  std::vector<std::string> secrets = {master, ssh_password, community, enable, key};
  if (ssh) secrets.insert(secrets.end(), {community + "-dev", enable + "-dev"});
  // A worker wipes its stack just after its answer has gone out, so on a busy machine the lock's
  // answer can come a moment before the last wipe: the memory is read again for up to 2 s.
  std::string where;
  auto left = found_in_memory(child->pid(), secrets, &where);
  for (int i = 0; i < 20 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    where.clear();
    left = found_in_memory(child->pid(), secrets, &where);
  }
  if (!left.empty()) {
    // Whose stack: the stack pointer of each thread (in the order they were made) as it waits.
    std::vector<std::string> tids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child->pid()) + "/task"))
      tids.push_back(e.path().filename());
    std::sort(tids.begin(), tids.end(), [](auto& a, auto& b) { return std::stol(a) < std::stol(b); });
    for (std::size_t i = 0; i < tids.size(); ++i) {
      std::ifstream sc("/proc/" + std::to_string(child->pid()) + "/task/" + tids[i] + "/syscall");
      std::string line;
      std::getline(sc, line);
      where += "thread " + std::to_string(i) + ": " + line.substr(line.rfind(' ', line.size() - 20)) + "\n";
    }
  }
  for (auto& s : left)
    if (s == key) s = "<the vault key>";
  EXPECT_EQ(left, std::vector<std::string>{}) << "found in the memory of the locked copy, in:\n" << where;
  to_child.reset();
  EXPECT_EQ(child->wait(), 0);
}

TEST(VaultSecrets, NothingIsLeftInMemoryAfterTheLock) { expect_nothing_left_after_the_lock(nullptr); }

// The same with a log-in and a configuration backup over SSH, against a real sshd: the password
// goes through a real log-in and the configuration comes back from the server, through memory that
// libssh and OpenSSL give back without wiping it (which is why the SSH side runs in a helper
// process of its own).
TEST(VaultSecrets, NothingOfABackupOverSshIsLeftAfterTheLock) {
  SshServer server;
  ASSERT_TRUE(server.running());
  expect_nothing_left_after_the_lock(&server);
}

// A backup still running when the vault is locked (the server sent the configuration, then stalls)
// is ended by the lock: it answers with an error instead of the configuration, its helper process
// is gone, and nothing of the configuration is left in memory.
TEST(VaultSecrets, ALockEndsARunningBackupAndLeavesNothingOfIt) {
  SshServer server;
  ASSERT_TRUE(server.running());
  expect_nothing_left_after_the_lock(&server, true);
}

// The helper of a running backup ends with the program, even one killed outright.
TEST(SshBackupHelper, EndsWithTheProgram) {
  SshServer server;
  ASSERT_TRUE(server.running());
  TempDir dir;
  auto file = dir.path() / "running-config";
  const std::string marker = "hostname helper-test-" + std::to_string(::getpid());
  std::ofstream(file) << marker << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::others_read | std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  SpawnOptions opts;
  opts.stderr_mode = ChildOutput::Null;
  opts.input = "";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) opts.env.push_back(std::string(name) + "=" + v);
  std::string err;
  auto child = ChildProcess::spawn({VORLINDE_VAULT_SECRETS, (dir.path() / "data").string(),
                                    std::to_string(server.port()), server.user(), file.string(), "running"},
                                   opts, &err);
  ASSERT_TRUE(child) << err;
  UniqueFd to_child = child->take_stdin();
  UniqueFd from_child = child->take_stdout();
  std::string input = "memory-test master password 7f3a\n" + server.password() + "\nhostname r1;\n";
  ASSERT_EQ(::write(to_child.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ASSERT_EQ(read_line(from_child.get()), "unlocked");

  // The backup's helper, once the output has come (the command then sleeps on the server).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (found_in_memory(child->pid(), {marker}).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(found_in_memory(child->pid(), {marker}), std::vector<std::string>{marker});
  auto helpers = [&] {
    std::string children;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child->pid()) + "/task"))
      children += read_text(e.path() / "children");
    return children;
  };
  std::istringstream listed(helpers());
  pid_t helper = 0;
  ASSERT_TRUE(listed >> helper) << "no helper was started";

  child->kill();
  child->wait();
  // Ended (reaped by whoever took it over) within moments.
  auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone()) << "the helper " << helper << " outlived the program";
}

// A backup whose helper is missing, ends without answering, says something else than the
// exchange, or hangs (saying nothing, stopping half-way through a frame, or reading nothing of a
// request larger than a pipe holds) fails with an error, never with an answer; a hung helper is
// killed with what it started.
TEST(SshBackupHelper, AMissingOrFailingHelperIsAnError) {
  SshServer server;
  ASSERT_TRUE(server.running());
  TempDir dir;
  auto file = dir.path() / "running-config";
  std::ofstream(file) << "hostname r4\n";
  auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  // A copy of the program in a folder of its own, beside a helper of each test's making.
  std::error_code ec;
  std::filesystem::create_hard_link(VORLINDE_VAULT_SECRETS, bin / "vault_secrets", ec);
  if (ec) std::filesystem::copy_file(VORLINDE_VAULT_SECRETS, bin / "vault_secrets");
  const auto helper = bin / "vorlinde-sshfetch";
  const auto pid_file = dir.path() / "helper.pid";
  const std::string note_pid = "echo $$ > " + pid_file.string() + "; ";
  // A path that makes the backup's command (`cat <file>`) far larger than a pipe holds.
  std::string long_file = file.string();
  while (long_file.size() < 100000) long_file.insert(0, "/.");
  struct Case {
    const char* what;
    std::optional<std::string> script;  // none: no helper at all
    std::string error;
    bool long_request = false;
  };
  const std::string ended = "Connection failed: the SSH helper ended unexpectedly";
  const std::string timed_out = "Connection timed out after 15s";
  const Case cases[] = {
      {"missing", std::nullopt,
       "Connection failed: the SSH helper " + helper.string() + " could not be started (No such file or directory)"},
      {"ends at once", "exit 0", ended},
      {"killed", "kill -9 $$", ended},
      {"says something else", "printf 'Dxxxxyyyyyyyyyy'", ended},
      {"answers too much", "printf 'E\\377\\377\\377\\377'", ended},
      {"hangs", note_pid + "exec sleep 60", timed_out},
      {"stops half-way through a frame head", note_pid + "printf 'D\\000\\000'; exec sleep 60", timed_out},
      {"stops half-way through a frame", note_pid + "printf 'D\\000\\000\\000\\020xx'; exec sleep 60", timed_out},
      {"reads nothing of a long request", note_pid + "exec sleep 60", timed_out, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(helper);
    std::filesystem::remove(pid_file);
    if (c.script) {
      std::ofstream(helper) << "#!/bin/sh\n" << *c.script << "\n";
      std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    }
    SpawnOptions opts;
    opts.stdout_mode = ChildOutput::Null;
    opts.input = "";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) opts.env.push_back(std::string(name) + "=" + v);
    std::string err;
    auto started = std::chrono::steady_clock::now();
    auto child = ChildProcess::spawn({(bin / "vault_secrets").string(), (dir.path() / ("data-" + std::string(c.what))).string(),
                                      std::to_string(server.port()), server.user(),
                                      c.long_request ? long_file : file.string()},
                                     opts, &err);
    ASSERT_TRUE(child) << err;
    UniqueFd to_child = child->take_stdin();
    std::string input = "memory-test master password 7f3a\n" + server.password() + "\nhostname r1;\n";
    ASSERT_EQ(::write(to_child.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    UniqueFd errors = child->take_stderr();
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(errors.get(), buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(child->wait(), 1);
    EXPECT_NE(said.find("vault_secrets: run_ssh_backup: " + c.error + "\n"), std::string::npos) << said;
    // Well before the hung helper's own end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
    // A hung helper was killed, and reaped.
    if (std::ifstream pid_text(pid_file); pid_text) {
      pid_t hung = 0;
      ASSERT_TRUE(pid_text >> hung);
      EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(hung)));
    }
  }
}

}  // namespace
}  // namespace vl::test
