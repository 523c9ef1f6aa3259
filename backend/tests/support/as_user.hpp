// Running the program's tools as an ordinary user: the tool runner (one command through the
// dispatcher, its answer and events printed as JSON lines) started inside a test namespace under
// an unused uid and gid, with no supplementary groups and no capabilities.
//
// The runner looks for the capability helper beside its own executable, so each test gets a
// folder of its own next to the test programs: the runner hard-linked into it and, as the test
// asks, a copy of the helper installed as make run grants it (root-owned, mode 0750, in the
// user's group, with its file capabilities), without its capabilities, or granted to another
// group. The folder is removed with the object, also when the test failed.
#pragma once

#include "lib/json.hpp"
#include "platform/process.hpp"
#include "support/test_app.hpp"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vl::test {

// A uid (and gid of the same number) that no account and no group of this machine uses.
inline unsigned unused_id() {
  for (unsigned id = 61000 + static_cast<unsigned>(::getpid()) % 3000;; ++id)
    if (!::getpwuid(id) && !::getgrgid(id)) return id;
}

// Runs a command that changes the accounts of the machine (useradd, usermod ...). The account
// files are locked while another test, or another engineer's, changes an account at the same
// moment; the tools then fail at once, so the command is tried again for a while. True once it
// succeeded.
inline bool account_command(const std::string& command) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (sh(command + " 2>/dev/null") == 0) return true;
    ::usleep(50000);
  }
  return false;
}

// An account of the machine made for one test, with a group of its own, and removed with the
// object (its group too), also when the test failed.
class SystemUser {
 public:
  explicit SystemUser(const std::string& tag) : name_("vl" + tag + std::to_string(::getpid())) {
    ok_ = account_command("useradd --user-group --no-create-home --shell /usr/sbin/nologin " + name_);
    if (const passwd* pw = ok_ ? ::getpwnam(name_.c_str()) : nullptr) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    } else {
      ok_ = false;
    }
  }
  ~SystemUser() {
    if (ok_) account_command("userdel " + name_);
  }
  SystemUser(const SystemUser&) = delete;
  SystemUser& operator=(const SystemUser&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  unsigned uid() const { return uid_; }
  unsigned gid() const { return gid_; }

 private:
  std::string name_;
  unsigned uid_ = 0, gid_ = 0;
  bool ok_ = false;
};

enum class Helper {
  None,
  WithoutCapabilities,  // root-owned, mode 0750, the user's group, no capabilities
  WithCapabilities,     // the same with cap_net_raw and cap_net_bind_service, as make run grants it
  OtherGroup,           // with its capabilities, but granted to a group the user is not in
};

class RunnerDir {
 public:
  // `group` is the group of the user the helper is granted for.
  explicit RunnerDir(Helper helper, unsigned group = unused_id()) {
    namespace fs = std::filesystem;
    const fs::path runner = VORLINDE_TOOL_RUNNER;
    dir_ = runner.parent_path() / ("as-user-" + std::to_string(::getpid()) + "-" + std::to_string(next_serial()));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    std::error_code ec;
    fs::create_hard_link(runner, this->runner(), ec);
    if (ec) fs::copy_file(runner, this->runner());
    if (helper != Helper::None) {
      fs::copy_file(VORLINDE_NETCAP, helper_path());
      const unsigned owner_group = helper == Helper::OtherGroup ? 0 : group;
      const std::string path = helper_path().string();
      ok_ = sh("chown 0:" + std::to_string(owner_group) + " " + path + " && chmod 0750 " + path) == 0;
      if (helper != Helper::WithoutCapabilities)
        ok_ = ok_ && sh("setcap cap_net_raw,cap_net_bind_service+ep " + path) == 0;
    }
  }
  ~RunnerDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RunnerDir(const RunnerDir&) = delete;
  RunnerDir& operator=(const RunnerDir&) = delete;

  bool ok() const { return ok_; }
  std::filesystem::path runner() const { return dir_ / "vorlinde_tool_runner"; }
  std::filesystem::path helper_path() const { return dir_ / "vorlinde-netcap"; }

 private:
  static int next_serial() {
    static int n = 0;
    return ++n;
  }
  std::filesystem::path dir_;
  bool ok_ = true;
};

struct UserRunOptions {
  bool no_new_privs = false;  // file capabilities are then ignored, the helper's too
};

// One run of the tool runner as `id` inside the named namespace.
class UserRun {
 public:
  UserRun(const RunnerDir& dir, const std::string& netns, unsigned id, const std::vector<std::string>& runner_args,
          UserRunOptions opts = {}) {
    std::vector<std::string> argv = {"ip", "netns", "exec", netns, "setpriv", "--reuid=" + std::to_string(id),
                                     "--regid=" + std::to_string(id), "--clear-groups", "--inh-caps=-all"};
    if (opts.no_new_privs) argv.push_back("--no-new-privs");
    argv.push_back(dir.runner().string());
    argv.insert(argv.end(), runner_args.begin(), runner_args.end());
    SpawnOptions so;
    so.stderr_mode = ChildOutput::Null;
    so.input = "";
    std::string error;
    if (auto child = ChildProcess::spawn(argv, so, &error)) {
      child_ = std::move(*child);
      out_ = child_.take_stdout();
      in_ = child_.take_stdin();
    }
  }
  ~UserRun() { finish(); }
  UserRun(const UserRun&) = delete;
  UserRun& operator=(const UserRun&) = delete;

  bool started() const { return static_cast<bool>(out_); }

  // Reads lines until `pred` holds for one of them (true) or the time runs out (false).
  bool wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (pred(lines_[i])) return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[8192];
      ssize_t n = ::read(out_.get(), buf, sizeof buf);
      if (n <= 0) {
        out_.reset();
        return false;
      }
      partial_.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
        Json line = Json::parse(partial_.substr(0, nl), nullptr, false);
        partial_.erase(0, nl + 1);
        if (line.is_discarded()) continue;
        lines_.push_back(line);
        if (pred(line)) return true;
      }
    }
    return false;
  }

  bool saw(const std::string& name) const {
    for (const auto& l : lines_)
      if (l.contains("event") && l["event"] == name) return true;
    return false;
  }
  // The payload of the first event of that name read so far, or null.
  Json event(const std::string& name) const {
    for (const auto& l : lines_)
      if (l.contains("event") && l["event"] == name) return l["payload"];
    return nullptr;
  }
  // The command's answer line ({"ok":...}), waiting for it.
  Json answer(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    wait_for([](const Json& l) { return l.contains("ok"); }, limit);
    for (const auto& l : lines_)
      if (l.contains("ok")) return l;
    return nullptr;
  }
  const std::vector<Json>& lines() const { return lines_; }
  std::string transcript() const {
    std::string s;
    for (const auto& l : lines_) s += l.dump() + "\n";
    return s;
  }

  // Closes the runner's input (it then stops its command and ends) and reaps it.
  void finish() {
    if (finished_) return;
    finished_ = true;
    in_.reset();
    if (child_.pid() <= 0) return;
    wait_for([](const Json&) { return false; }, std::chrono::seconds(10));
    if (out_) child_.terminate_and_reap();  // still talking after 10 s
    else child_.wait();
  }

 private:
  ChildProcess child_;
  UniqueFd out_, in_;
  std::string partial_;
  std::vector<Json> lines_;
  bool finished_ = false;
};

}  // namespace vl::test
