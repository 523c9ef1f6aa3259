#include "support/terminal_peers.hpp"
#include "terminal/host_keys.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using vl::HostKeyVerdict;
using vl::test::read_text;

const std::string kA = "SHA256:" + std::string(43, 'A');
const std::string kB = "SHA256:" + std::string(43, 'B');

TEST(TerminalHostKeys, FingerprintMatchesOpenSsh) {
  vl::test::TempDir d;
  auto key = d.path() / "k";
  ASSERT_EQ(vl::test::sh("ssh-keygen -q -t ed25519 -N '' -f " + key.string()), 0);
  std::string pub = read_text(key.string() + ".pub");
  std::string b64 = pub.substr(pub.find(' ') + 1);
  b64 = b64.substr(0, b64.find(' '));
  std::string blob(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  blob.resize(static_cast<std::size_t>(n) - std::count(b64.begin(), b64.end(), '='));
  auto want = vl::test::sh_out("ssh-keygen -l -E sha256 -f " + key.string() + ".pub | cut -d' ' -f2");
  want.pop_back();
  EXPECT_EQ(vl::fingerprint_of_key_blob(blob), want);
  EXPECT_EQ(want.size(), 50u);
}

TEST(TerminalHostKeys, TrustOnFirstUseAndChangedKeys) {
  vl::test::TempDir d;
  auto store = d.path() / "data" / "known_hosts.json";
  struct Step {
    std::string host_port, fp;
    HostKeyVerdict verdict;
    bool accept;
  };
  const Step steps[] = {
      {"server:22", kA, HostKeyVerdict::New, true},       // no store yet: pinned, folder made
      {"server:22", kA, HostKeyVerdict::Match, true},
      {"server:22", kB, HostKeyVerdict::Changed, false},  // never silently trusted
      {"Server:22", kB, HostKeyVerdict::New, true},       // spelling counts
      {"server:2222", kB, HostKeyVerdict::New, true},     // another port is another server
      {"server:22", kA, HostKeyVerdict::Match, true},     // the refusal changed nothing
  };
  for (const auto& s : steps) {
    int events = 0;
    auto r = vl::check_host_key(s.host_port, s.fp, store, [&](const vl::HostKeyCheck&) { ++events; });
    EXPECT_EQ(r.verdict, s.verdict) << s.host_port;
    EXPECT_EQ(r.accept, s.accept) << s.host_port;
    EXPECT_EQ(r.got, s.fp);
    EXPECT_EQ(events, 1);
    if (s.verdict == HostKeyVerdict::Changed) EXPECT_EQ(r.expected, kA);
  }
  auto text = read_text(store);
  auto parsed = vl::Json::parse(text);
  EXPECT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed["server:22"], kA);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"server:22\": \"" + kA + "\""), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(store.string() + ".tmp"));
  EXPECT_FALSE(fs::exists(d.path() / "data" / "known_hosts.json.tmp"));
}

TEST(TerminalHostKeys, UnreadableStoreIsSetAsideAndRefused) {
  for (std::string content : {std::string(""), std::string("[]"), std::string("{\"h:22\": 5}"),
                              std::string("{\"h:22\": \"x\"} trailing"), std::string("{\"h\xff:22\": \"x\"}")}) {
    vl::test::TempDir d;
    auto store = d.path() / "known_hosts.json";
    std::ofstream(store, std::ios::binary) << content;
    auto r = vl::check_host_key("h:22", kA, store);
    EXPECT_EQ(r.verdict, HostKeyVerdict::StoreReset) << content;
    EXPECT_FALSE(r.accept);
    EXPECT_EQ(read_text(d.path() / "known_hosts.json.corrupt"), content);
    EXPECT_EQ(vl::check_host_key("h:22", kA, store).verdict, HostKeyVerdict::New) << content;
  }
  // Trailing white space is fine.
  vl::test::TempDir d;
  auto store = d.path() / "known_hosts.json";
  std::ofstream(store) << "{\"h:22\": \"" << kA << "\"}\n\n";
  EXPECT_EQ(vl::check_host_key("h:22", kA, store).verdict, HostKeyVerdict::Match);
}

TEST(TerminalHostKeys, PinFailureAcceptsWithTheSystemsText) {
  vl::test::TempDir d;
  // Root may write anywhere: block the store's lock file with a folder instead.
  fs::create_directory(d.path() / "known_hosts.json.lock");
  auto store = d.path() / "known_hosts.json";
  for (int i = 0; i < 2; ++i) {
    auto r = vl::check_host_key("h:22", kA, store);
    EXPECT_EQ(r.verdict, HostKeyVerdict::PinFailed);
    EXPECT_TRUE(r.accept);
    EXPECT_EQ(r.message, "Is a directory");
    EXPECT_FALSE(fs::exists(store));
  }
}

// Two copies of the program pinning new hosts at the same time keep every pin: each holds the
// store's file lock from reading it to replacing it, through a temporary file of its own.
TEST(TerminalHostKeys, TwoProcessesPinningAtOnceKeepEveryPin) {
  constexpr int kPins = 40;
  for (int round = 0; round < 3; ++round) {
    vl::test::TempDir d;
    auto store = d.path() / "known_hosts.json";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (char copy : {'a', 'b'}) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char c;
        if (::read(go[0], &c, 1) != 0) ::_exit(2);  // both start when the pipe closes
        int fresh = 0;
        for (int i = 0; i < kPins; ++i) {
          std::string host = std::string(1, copy) + std::to_string(i) + ".example:22";
          auto r = vl::check_host_key(host, "SHA256:" + std::string(42, copy) + std::to_string(i % 10), store);
          fresh += r.verdict == HostKeyVerdict::New;
        }
        ::_exit(fresh == kPins ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a copy saw a pin fail or the store reset";
    }
    auto pins = vl::Json::parse(read_text(store));
    EXPECT_EQ(pins.size(), 2u * kPins) << "round " << round;
    EXPECT_FALSE(fs::exists(d.path() / "known_hosts.json.corrupt"));
    for (const auto& e : fs::directory_iterator(d.path()))
      EXPECT_TRUE(e.path().filename() == "known_hosts.json" || e.path().filename() == "known_hosts.json.lock")
          << "left behind: " << e.path();
    EXPECT_EQ(fs::status(store).permissions(), fs::perms(0600));
  }
}

}  // namespace
