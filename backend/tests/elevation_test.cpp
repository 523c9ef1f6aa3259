// Elevation through pkexec as an ordinary desktop user: it answers at once with what is missing
// when there is no polkit service or no authentication agent, and never waits at a terminal prompt.
#include "platform/elevation.hpp"
#include "platform/process.hpp"
#include "remediation/remediation.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

const std::string kNoPolkit =
    "The polkit service (polkitd) is not running, so administrator rights could not be asked for.";
const std::string kNoAgent =
    "No polkit authentication agent is running in this desktop session, so administrator rights could not be asked "
    "for.";

TEST(Elevation, PkexecFailuresOfItsOwnAreNamed) {
  struct Case {
    int exit_code;
    const char* err;
    std::optional<std::string> want;
  } cases[] = {
      {127, "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
       kNoPolkit},
      {127,
       "Error creating textual authentication agent: Error opening current controlling terminal for the process "
       "(`/dev/tty'): No such device or address\n",
       kNoAgent},
      {127, "No authentication agent found.\n", kNoAgent},
      {127, "Not authorized.\n\nThis incident has been reported.\n", std::nullopt},
      {126, "Error executing command as another user: Request dismissed\n", std::nullopt},
      {1, "Error getting authority", std::nullopt},  // the program's own words, not pkexec's failure
      {0, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::elevation_failure(c.exit_code, c.err), c.want) << c.err;

  std::string error;
  EXPECT_EQ(vl::elevated_argv({"ip", "link"}, true, &error), (std::vector<std::string>{"ip", "link"}));
  auto user = vl::elevated_argv({"ip", "link"}, false, &error);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, (std::vector<std::string>{*vl::system_program("pkexec"), *vl::system_program("ip"), "link"}));
  EXPECT_FALSE(vl::elevated_argv({"vl-no-such-program"}, false, &error));
  EXPECT_EQ(error, "vl-no-such-program is not installed.");
}

// An ordinary user, created for the test and removed afterwards.
struct TestUser {
  std::string name = "vlelev" + std::to_string(::getpid());
  bool ok = vl::test::sh("useradd -M -N -s /usr/sbin/nologin " + name) == 0;
  uid_t uid = 0;
  gid_t gid = 0;
  TestUser() {
    if (passwd* pw = ok ? ::getpwnam(name.c_str()) : nullptr) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    } else {
      ok = false;
    }
  }
  ~TestUser() { vl::test::sh("userdel " + name + " 2>/dev/null"); }
};

// Waits up to `limit` for a child to end; kills its group when it has not. Answers whether it
// ended by itself.
bool wait_or_kill(pid_t pid, std::chrono::milliseconds limit, int* status) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::waitpid(pid, status, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(20000);
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, status, 0);
  return false;
}

// Runs in a forked process with a mount namespace of its own, where /run/dbus is an empty folder
// (so no system bus of the machine is reachable) and, with `with_polkit`, a private system bus and
// polkitd run. There the user runs the MTU fix from a terminal of its own, as one would start the
// program from a terminal. Writes the fix's answer to `out` and exits 0, or exits 3 when the fix
// did not answer in time (it was waiting at a prompt), other codes when the set-up failed.
[[noreturn]] void run_fix_from_terminal(const TestUser& user, bool with_polkit, int out) {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/run/dbus", "tmpfs", 0, "mode=0755") != 0)
    ::_exit(10);
  std::optional<vl::ChildProcess> bus, polkit;
  if (with_polkit) {
    vl::SpawnOptions quiet;
    quiet.stdout_mode = quiet.stderr_mode = vl::ChildOutput::Null;
    std::string err;
    bus = vl::ChildProcess::spawn({"dbus-daemon", "--system", "--nofork", "--nopidfile"}, quiet, &err);
    if (!bus) ::_exit(11);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      if (::access("/run/dbus/system_bus_socket", F_OK) == 0 && !polkit) {
        polkit = vl::ChildProcess::spawn({"/usr/lib/polkit-1/polkitd", "--no-debug"}, quiet, &err);
        if (!polkit) ::_exit(12);
      }
      if (polkit) {
        auto r = vl::run_program({"dbus-send", "--system", "--dest=org.freedesktop.DBus", "--print-reply", "/",
                                  "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"},
                                 5s, &err);
        up = r && r->out.find("boolean true") != std::string::npos;
      }
      if (!up) ::usleep(50000);
    }
    if (!up) ::_exit(13);
  }

  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(14);
  std::string slave = ::ptsname(master);
  pid_t pid = ::fork();
  if (pid == 0) {
    // A new session whose controlling terminal is the pty, then the ordinary user.
    ::setsid();
    int tty = ::open(slave.c_str(), O_RDWR);
    if (tty < 0) ::_exit(20);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(21);
    vl::FixRequest req;
    req.fix_id = "set-mtu";
    req.interface = "lo";  // the loopback of this process's own network: a granted run changes nothing else
    req.mtu = 1400;
    auto answer = vl::run_fix(req, vl::system_fix_runner());
    std::string text = (answer.ok() ? answer.json().dump() : "error: " + answer.error_text()) + "\n";
    if (::write(out, text.data(), text.size()) < 0) ::_exit(22);
    ::_exit(0);
  }
  // Whatever is written to the terminal is read, so nothing blocks on a full pty.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  int status = 0;
  bool ended = false;
  char buf[512];
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) <= 0) ::usleep(20000);
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended && !wait_or_kill(pid, 0ms, &status)) ::_exit(3);
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 30);
}

TEST(Elevation, OrdinaryUserFromATerminalIsAnsweredAtOnce) {
  if (::access("/usr/lib/polkit-1/polkitd", X_OK) != 0 || !vl::system_program("pkexec") ||
      !vl::system_program("dbus-daemon"))
    GTEST_SKIP() << "pkexec, polkitd and dbus-daemon are part of the test set-up";
  TestUser user;
  ASSERT_TRUE(user.ok);
  struct Case {
    bool with_polkit;
    const std::string& sentence;
  } cases[] = {{false, kNoPolkit}, {true, kNoAgent}};
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      ::setpgid(0, 0);
      run_fix_from_terminal(user, c.with_polkit, fds[1]);
    }
    ::close(fds[1]);
    int status = 0;
    bool ended = wait_or_kill(pid, 60s, &status);
    std::string answer;
    char buf[1024];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "the fix waited at a password prompt on the terminal";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "set-up step failed";
    ASSERT_EQ(answer.rfind("error: ", 0), std::string::npos) << answer;
    auto j = vl::Json::parse(answer);
    EXPECT_EQ(j, (vl::Json{{"fixId", "set-mtu"}, {"success", false}, {"exitCode", nullptr}, {"stdout", ""},
                           {"stderr", c.sentence}}))
        << answer;
  }
}

}  // namespace
