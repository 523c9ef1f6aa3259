// The programs we start and what they get from us: always the system's own program, whatever the
// user's PATH says, and a small fixed environment instead of ours.
#include "platform/process.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using Events = std::vector<vl::test::RecordedEvent>;

// Sets environment variables for a scope and puts the old values back.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

const std::string kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Whatever our own environment holds, a child sees exactly the fixed set plus what the caller
// adds for it.
TEST(ChildPrograms, EnvironmentIsExactlyTheFixedSet) {
  ScopedEnv env;
  env.set("HOME", "/home/vl-someone");
  env.set("LANG", "de_DE.UTF-8");
  env.set("LC_NUMERIC", "de_DE.UTF-8");
  env.set("LD_LIBRARY_PATH", "/tmp/vl-not-ours");
  env.set("VL_SECRET_TOKEN", "do-not-pass-on");
  env.set("DISPLAY", ":42");
  env.set("PATH", "/tmp/vl-user-tools:/usr/bin");

  struct Case {
    const char* name;
    vl::SpawnOptions opts;
    std::set<std::string> want;
  };
  vl::SpawnOptions for_browser;
  for_browser.c_locale = false;
  for_browser.env = {"DISPLAY=:42", "HOME=/home/vl-other"};
  std::vector<Case> cases = {
      {"default", {}, {kPath, "HOME=/home/vl-someone", "LANG=C.UTF-8", "LC_ALL=C"}},
      {"output not parsed, display added", for_browser, {kPath, "HOME=/home/vl-other", "LANG=C.UTF-8", "DISPLAY=:42"}},
  };
  for (const auto& c : cases) {
    for (const char* program : {"env", "/usr/bin/env"}) {
      std::string err;
      auto r = vl::run_program({program}, 10s, &err, 1 << 20, c.opts);
      ASSERT_TRUE(r) << err;
      EXPECT_EQ(r->exit_code, 0);
      EXPECT_EQ(lines_of(r->out), c.want) << c.name << " / " << program << ":\n" << r->out;
    }
  }
}

// A folder at the head of PATH holds a program of the same name as each one we start; each writes
// a marker when run. The tools must still run the system's programs.
// Arguments are handed over as C strings: one holding a NUL would reach the program cut short
// (here naming another file), so the program is not started at all.
TEST(ChildPrograms, AnArgumentWithANulIsNeverPassedOn) {
  using namespace std::string_literals;
  vl::test::TempDir dir;
  const auto cut = dir.path() / "made";
  std::string err;
  EXPECT_FALSE(vl::run_program({"touch", "--", cut.string() + "\0.other"s}, 5s, &err));
  EXPECT_EQ(err, "Invalid argument");
  EXPECT_FALSE(std::filesystem::exists(cut));
}

TEST(ChildPrograms, UserPathNeverChoosesTheProgram) {
  vl::test::TempDir fake;
  const auto marker = fake.path() / "ran";
  for (const char* name : {"ping", "traceroute", "ip", "nmcli", "iw", "resolvectl", "networkctl", "nft", "pkexec",
                           "xdg-open", "env", "sh"}) {
    auto p = fake.write(name, "#!/bin/sh\necho \"$0\" >> " + marker.string() + "\nexit 0\n");
    ::chmod(p.c_str(), 0755);
  }
  ScopedEnv env;
  env.set("PATH", fake.path().string() + ":/usr/sbin:/usr/bin:/sbin:/bin");

  for (const char* name : {"ping", "traceroute", "nft", "env"}) {
    auto found = vl::system_program(name);
    ASSERT_TRUE(found) << name;
    EXPECT_TRUE(found->starts_with("/usr/sbin/") || found->starts_with("/usr/bin/") || found->starts_with("/sbin/") ||
                found->starts_with("/bin/"))
        << *found;
  }
  for (const char* bad : {"", ".", "..", "../bin/ping", "bin/ping", "vl-no-such-program"})
    EXPECT_FALSE(vl::system_program(bad)) << bad;
  std::string err;
  EXPECT_FALSE(vl::run_program({"bin/env"}, 5s, &err)) << "a relative path depends on the working folder";
  EXPECT_FALSE(vl::run_program({"vl-no-such-program"}, 5s, &err));
  EXPECT_EQ(err, "No such file or directory");

  vl::test::TestApp t;
  auto latency = t.call("ping_check", {{"host", "127.0.0.1"}});
  ASSERT_TRUE(latency.ok()) << latency.error_text();
  EXPECT_GT(latency.json().get<double>(), 0.0);

  ASSERT_TRUE(t.call("start_ping", {{"options", {{"host", "127.0.0.1"}, {"count", 1}}}}).ok());
  ASSERT_TRUE(t.call("start_traceroute", {{"options", {{"host", "127.0.0.1"}}}}).ok());
  ASSERT_TRUE(t.call("start_mtr", {{"target", "127.0.0.1"}, {"options", vl::Json::object()}}).ok());
  EXPECT_TRUE(t.sink().wait_for([](const Events& evs) {
    bool ping_reply = false, ping_done = false, hop = false, trace_done = false, mtr = false;
    for (const auto& e : evs) {
      ping_reply |= e.name == "ping://data" && e.payload.get<std::string>().find("bytes from 127.0.0.1") != std::string::npos;
      ping_done |= e.name == "ping://stopped";
      hop |= e.name == "traceroute://update" && e.payload["ip"] == "127.0.0.1";
      trace_done |= e.name == "traceroute://stopped";
      mtr |= e.name == "mtr://update";
    }
    return ping_reply && ping_done && hop && trace_done && mtr;
  })) << "the system's ping, traceroute and the tracer did not all answer";
  t.call("stop_mtr");
  EXPECT_TRUE(t.call("check_icmp_firewall").ok());

  EXPECT_FALSE(std::filesystem::exists(marker)) << "a program from the user's PATH ran";
}

}  // namespace
