#include "support/slow_view.hpp"
#include "support/terminal_peers.hpp"
#include "terminal/terminal_state.hpp"
#include "terminal/terminal.hpp"
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using vl::Json;
using vl::test::pane_events;
using vl::test::pane_output;
using vl::test::TestApp;
using vl::test::wait_pane_event;
using vl::test::wait_pane_output;

Json ssh_conn(const vl::test::SshServer& s, const std::string& auth, const std::string& user = "") {
  return {{"name", "box"}, {"protocol", "ssh"}, {"host", "127.0.0.1"}, {"port", s.port()},
          {"username", user.empty() ? s.user() : user}, {"authKind", auth}};
}

std::string error_of(TestApp& t, const std::string& pane) {
  auto errors = pane_events(t.sink().events(), pane, "terminal://error");
  return errors.empty() ? "<no error>" : errors[0].payload["message"].get<std::string>();
}

// The same OpenSSH private key asking for another count of bcrypt rounds for its passphrase, and
// with another byte after its magic (which libssh does not look at).
std::string with_bcrypt_rounds(const std::string& key_text, std::uint32_t rounds, char magic_end = '\0') {
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----", end = "-----END OPENSSH PRIVATE KEY-----";
  auto b = key_text.find(begin) + begin.size(), e = key_text.find(end);
  std::string body;
  for (auto i = b; i < e; ++i)
    if (!std::isspace(static_cast<unsigned char>(key_text[i]))) body += key_text[i];
  std::string raw = vl::base64_decode_strict(body).value();
  auto be32 = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data()) + at;
    return std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
  };
  raw[14] = magic_end;
  std::size_t at = 15;                 // "openssh-key-v1\0"
  at += 4 + be32(at);                  // cipher name
  EXPECT_EQ(raw.substr(at + 4, be32(at)), "bcrypt");
  at += 4 + be32(at);                  // KDF name
  at += 4;                             // length of the KDF options
  at += 4 + be32(at);                  // salt
  for (int i = 0; i < 4; ++i) raw[at + i] = static_cast<char>(rounds >> (24 - 8 * i));
  std::string out = vl::base64_encode(raw);
  std::string text = begin + "\n";
  for (std::size_t i = 0; i < out.size(); i += 70) text += out.substr(i, 70) + "\n";
  return text + end + "\n";
}

// The backup helpers this process has started that are still there (running, or ended and not
// yet reaped).
std::vector<pid_t> backup_helpers() {
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && comm.starts_with("vorlinde-sshfe")) found.push_back(std::stoi(name));
  }
  return found;
}

class TerminalSsh : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.running()); }
  vl::test::SshServer server;
  TestApp t;
};

TEST_F(TerminalSsh, PasswordSessionPinsKeyThenCarriesInputOutputAndResize) {
  auto id = vl::test::save_connection(t, ssh_conn(server, "password"), server.password());
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "pane-0"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "pane-0", "terminal://connected")) << error_of(t, "pane-0");

  auto hostkeys = pane_events(t.sink().events(), "pane-0", "terminal://hostkey");
  ASSERT_EQ(hostkeys.size(), 1u);
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(hostkeys[0].payload.dump(), Json({{"got", server.host_fingerprint()}, {"host", host},
                                              {"paneId", "pane-0"}, {"status", "new"}})
                                            .dump());
  auto store = Json::parse(vl::test::read_text(t.data_dir() / "data" / "known_hosts.json"));
  EXPECT_EQ(store[host], server.host_fingerprint());

  // Standard output and error both reach the pane; the terminal starts at 80x24.
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "pane-0"}, {"data", "stty size; echo o-$((6*7)); echo e-$((6*8)) >&2\n"}}).ok());
  ASSERT_TRUE(wait_pane_output(t, "pane-0", "e-48")) << pane_output(t.sink().events(), "pane-0");
  auto out = pane_output(t.sink().events(), "pane-0");
  EXPECT_NE(out.find("24 80"), std::string::npos) << out;
  EXPECT_NE(out.find("o-42"), std::string::npos);

  ASSERT_TRUE(t.call("terminal_resize", {{"paneId", "pane-0"}, {"cols", 101}, {"rows", 33}}).ok());
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "pane-0"}, {"data", "stty size\n"}}).ok());
  ASSERT_TRUE(wait_pane_output(t, "pane-0", "33 101"));

  auto status = t.call("terminal_status", {{"paneId", "pane-0"}}).json();
  EXPECT_EQ(status["connectionId"], id);
  EXPECT_EQ(status["alive"], true);
  EXPECT_FALSE(status["buffer"].get<std::string>().empty());

  // The shell's end closes the session without an error; input is then refused.
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "pane-0"}, {"data", "exit\n"}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "pane-0", "terminal://closed"));
  EXPECT_TRUE(pane_events(t.sink().events(), "pane-0", "terminal://error").empty());
  EXPECT_EQ(t.call("terminal_write", {{"paneId", "pane-0"}, {"data", "x"}}).error_text(),
            "Session is no longer accepting input");
  EXPECT_EQ(t.call("terminal_resize", {{"paneId", "pane-0"}, {"cols", 1}, {"rows", 1}}).error_text(),
            "Session is no longer accepting resizes");
  EXPECT_EQ(t.call("terminal_status", {{"paneId", "pane-0"}}).json().dump(),
            Json({{"connectionId", id}, {"alive", false}, {"buffer", ""}}).dump());

  // A second session meets the pinned key: no hostkey event at all.
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "pane-1"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "pane-1", "terminal://connected"));
  EXPECT_TRUE(pane_events(t.sink().events(), "pane-1", "terminal://hostkey").empty());
}

// A session that the server's side ended says why; one the user ended needs no reason.
TEST_F(TerminalSsh, ClosedSessionSaysWhy) {
  auto id = vl::test::save_connection(t, ssh_conn(server, "key"), server.key());
  struct Case {
    const char* pane;
    const char* input;  // nullptr: the user disconnects
    std::optional<std::string> reason;
  } cases[] = {
      {"exit", "exit 3\n", "The remote shell exited with status 3"},
      {"signal", "kill -KILL $$\n", "The remote shell was ended by signal KILL"},
      // The server's process for this connection dies: the connection goes without a goodbye.
      {"server", "kill -KILL $PPID\n", "Connection closed by the server"},
      {"user", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(t.call("terminal_connect", {{"paneId", c.pane}, {"connectionId", id}}).ok());
    ASSERT_TRUE(wait_pane_event(t, c.pane, "terminal://connected")) << error_of(t, c.pane);
    if (c.input)
      ASSERT_TRUE(t.call("terminal_write", {{"paneId", c.pane}, {"data", c.input}}).ok());
    else
      ASSERT_TRUE(t.call("terminal_disconnect", {{"paneId", c.pane}}).ok());
    ASSERT_TRUE(wait_pane_event(t, c.pane, "terminal://closed", 1, std::chrono::seconds(10))) << c.pane;
    auto closed = pane_events(t.sink().events(), c.pane, "terminal://closed")[0].payload;
    if (c.reason)
      EXPECT_EQ(closed.value("reason", "<none>"), *c.reason) << c.pane;
    else
      EXPECT_FALSE(closed.contains("reason")) << closed.dump();
  }
}

TEST_F(TerminalSsh, LargeOutputArrivesWholeInBoundedBatches) {
  auto id = vl::test::save_connection(t, ssh_conn(server, "key"), server.key());
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "p"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "p", "terminal://connected")) << error_of(t, "p");
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "p"}, {"data", "stty -echo; seq 1 200000; echo END-$((6*7))\n"}}).ok());
  ASSERT_TRUE(wait_pane_output(t, "p", "END-42\r\n", std::chrono::seconds(60)));
  auto out = pane_output(t.sink().events(), "p");
  EXPECT_NE(out.find("1\r\n2\r\n3\r\n"), std::string::npos) << vl::Json(out.substr(0, 300)).dump();
  EXPECT_NE(out.find("\r\n199999\r\n200000\r\n"), std::string::npos);
  for (const auto& e : pane_events(t.sink().events(), "p", "terminal://data"))
    EXPECT_LE(e.payload["data"].get<std::string>().size(), (32767u + 65536u) * 4 / 3 + 4);
  // The scroll-back holds the newest 256 KiB.
  auto status = t.call("terminal_status", {{"paneId", "p"}}).json();
  EXPECT_EQ(status["buffer"].get<std::string>().size(), 262144u / 3 * 4 + 4);
}

// `seq 1 last` as a terminal without output processing prints it, fed to a SHA-256 in pieces.
std::string seq_sha256(long last, const char* line_end) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string piece;
  for (long i = 1; i <= last; ++i) {
    piece += std::to_string(i);
    piece += line_end;
    if (piece.size() >= (1u << 20) || i == last) {
      EVP_DigestUpdate(ctx, piece.data(), piece.size());
      piece.clear();
    }
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, d, &n);
  EVP_MD_CTX_free(ctx);
  return vl::test::SlowView::hex(d, n);
}

// 200 MB printed to a view that takes it in slowly and stops for a while: every byte arrives, in
// order, and the session never runs further ahead of the view than its window.
TEST_F(TerminalSsh, SlowViewGetsEveryByteAndHoldsTheSessionBack) {
  constexpr long kLast = 23'500'000;  // `seq 1 23500000` is 200,388,897 bytes
  auto id = vl::test::save_connection(t, ssh_conn(server, "key"), server.key());
  vl::test::SlowView view(t, "p", "BEGIN-42\n", "END-42", {std::chrono::microseconds(100), 16u << 20,
                                                            std::chrono::milliseconds(1500)});
  ASSERT_TRUE(t.call("terminal_view", {{"paneId", "p"}, {"attached", true}}).ok());
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "p"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "p", "terminal://connected")) << error_of(t, "p");
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "p"}, {"data", "stty -echo -opost; echo BEGIN-$((6*7)); seq 1 " +
                                                                    std::to_string(kLast) + "; echo END-$((6*7))\n"}})
                  .ok());
  ASSERT_TRUE(view.wait_finished(std::chrono::seconds(240))) << view.received() << " bytes received";
  EXPECT_EQ(view.between(), 200'388'897u);
  EXPECT_EQ(view.sha256(), seq_sha256(kLast, "\n"));
  EXPECT_TRUE(view.stalled_once());
  EXPECT_LE(view.peak_unacknowledged(), vl::PaneFlow::kHigh + (1u << 20));
}

TEST_F(TerminalSsh, KeyAndAuthenticationFailures) {
  struct Case {
    const char* name;
    std::string auth;
    std::optional<std::string> secret, passphrase;
    std::string user;
    std::string error;  // empty: connects
  };
  const Case cases[] = {
      {"plain key", "key", server.key(), {}, "", ""},
      {"encrypted key with passphrase", "key", server.encrypted_key(), server.key_passphrase(), "", ""},
      {"encrypted key without passphrase", "key", server.encrypted_key(), {}, "",
       "This private key is passphrase-protected \xE2\x80\x94 add its passphrase to the connection."},
      {"encrypted key, wrong passphrase", "key", server.encrypted_key(), "wrong", "",
       "Could not decrypt the private key \xE2\x80\x94 check the key passphrase."},
      // libssh would spend days on the passphrase, beyond the reach of Close and shutdown.
      {"encrypted key asking for 2^32-1 rounds", "key", with_bcrypt_rounds(server.encrypted_key(), 0xFFFFFFFF),
       server.key_passphrase(), "",
       "Could not read the private key: its passphrase derivation asks for 4294967295 rounds, more than the 1000 "
       "this program allows"},
      {"the same with a tab after the magic", "key", with_bcrypt_rounds(server.encrypted_key(), 0xFFFFFFFF, '\t'),
       server.key_passphrase(), "",
       "Could not read the private key: its passphrase derivation asks for 4294967295 rounds, more than the 1000 "
       "this program allows"},
      {"not a key", "key", "hello", {}, "", "Could not read the private key: no private key found in the text"},
      {"wrong password", "password", "nope", {}, "", "Authentication failed"},
      {"empty password", "password", {}, {}, "", "Authentication failed"},
      {"none", "none", {}, {}, "", "Authentication failed"},
      {"unknown user", "password", server.password(), {}, "nobody-here", "Authentication failed"},
      {"capital P", "Password", server.password(), {}, "", "Unknown auth method 'Password'"},
      // As a C string the name would end at the NUL and log in as the account before it.
      {"user name holding a NUL", "password", server.password(), {}, server.user() + std::string(1, '\0') + "x",
       "Connection failed: the connection's host or user name holds a NUL character"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string pane = "pane-" + std::to_string(n++);
    auto conn = ssh_conn(server, c.auth, c.user);
    conn["name"] = c.name;
    auto id = vl::test::save_connection(t, conn, c.secret, c.passphrase);
    ASSERT_TRUE(t.call("terminal_connect", {{"paneId", pane}, {"connectionId", id}}).ok()) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(wait_pane_event(t, pane, "terminal://connected")) << c.name << ": " << error_of(t, pane);
      t.call("terminal_disconnect", {{"paneId", pane}});
    } else {
      ASSERT_TRUE(wait_pane_event(t, pane, "terminal://closed")) << c.name;
      EXPECT_EQ(error_of(t, pane), c.error) << c.name;
      EXPECT_TRUE(pane_events(t.sink().events(), pane, "terminal://connected").empty()) << c.name;
    }
  }
}

TEST_F(TerminalSsh, ChangedKeyIsRefusedAndStoreKept) {
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::string pinned = "SHA256:" + std::string(43, 'Q');
  std::filesystem::create_directories(t.data_dir() / "data");
  auto store = t.data_dir() / "data" / "known_hosts.json";
  std::ofstream(store) << Json({{host, pinned}}).dump(2);
  auto before = vl::test::read_text(store);

  auto id = vl::test::save_connection(t, ssh_conn(server, "password"), server.password());
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "p"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "p", "terminal://closed"));
  auto hk = pane_events(t.sink().events(), "p", "terminal://hostkey");
  ASSERT_EQ(hk.size(), 1u);
  EXPECT_EQ(hk[0].payload.dump(), Json({{"expected", pinned}, {"got", server.host_fingerprint()}, {"host", host},
                                        {"paneId", "p"}, {"status", "changed"}})
                                      .dump());
  EXPECT_EQ(error_of(t, "p"), "Connection failed: Unknown server key");
  EXPECT_EQ(vl::test::read_text(store), before);

  // The backup is refused the same way, before authentication.
  auto out = t.call("run_ssh_backup", {{"connectionId", id}, {"command", "echo hi"}});
  EXPECT_EQ(out.error_text(), "Connection failed: Unknown server key");
}

TEST_F(TerminalSsh, ReconnectSilencesTheOldSession) {
  auto id = vl::test::save_connection(t, ssh_conn(server, "password"), server.password());
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "p"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "p", "terminal://connected"));
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "p"}, {"data", "while :; do echo OLD; sleep 0.05; done\n"}}).ok());
  ASSERT_TRUE(wait_pane_output(t, "p", "OLD\r\nOLD"));
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "p"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "p", "terminal://connected", 2));
  auto mark = t.sink().events().size();
  ASSERT_TRUE(t.call("terminal_write", {{"paneId", "p"}, {"data", "echo NEW-$((1+1))\n"}}).ok());
  ASSERT_TRUE(wait_pane_output(t, "p", "NEW-2"));
  // Both sessions ended (every session thread joined): whatever the old one said is in by now.
  ASSERT_TRUE(t.call("terminal_disconnect", {{"paneId", "p"}}).ok());
  t.app().state<vl::TerminalState>().threads.join_all();
  auto evs = t.sink().events();
  std::vector<vl::test::RecordedEvent> after(evs.begin() + static_cast<long>(mark), evs.end());
  EXPECT_EQ(pane_output(after, "p").find("OLD"), std::string::npos);
  EXPECT_EQ(pane_events(after, "p", "terminal://closed").size(), 1u) << "the old session's close is dropped";
}

TEST_F(TerminalSsh, ConfigurationBackup) {
  auto id = vl::test::save_connection(t, ssh_conn(server, "password"), server.password());
  struct Case {
    std::string command, output;
  };
  const Case cases[] = {
      {"echo out-1; echo err-1 >&2; sleep 0.2; echo out-2", "out-1\nerr-1\nout-2\n"},
      {"true", ""},
      {"printf 'a\\377b'", "a\xEF\xBF\xBD" "b"},
      {"exit 3", ""},
  };
  for (const auto& c : cases) {
    auto out = t.call("run_ssh_backup", {{"connectionId", id}, {"command", c.command}});
    ASSERT_TRUE(out.ok()) << c.command << ": " << out.error_text();
    EXPECT_EQ(out.json(), c.output) << c.command;
  }
  // The first backup pinned the key.
  auto store = Json::parse(vl::test::read_text(t.data_dir() / "data" / "known_hosts.json"));
  EXPECT_EQ(store["127.0.0.1:" + std::to_string(server.port())], server.host_fingerprint());

  auto key_id = vl::test::save_connection(t, ssh_conn(server, "key"), server.encrypted_key());
  auto none_id = vl::test::save_connection(t, ssh_conn(server, "none"));
  EXPECT_EQ(t.call("run_ssh_backup", {{"connectionId", key_id}, {"command", "id"}}).error_text(), "Authentication failed");
  EXPECT_EQ(t.call("run_ssh_backup", {{"connectionId", none_id}, {"command", "id"}}).error_text(), "Authentication failed");
  EXPECT_EQ(t.call("run_ssh_backup", {{"connectionId", "missing"}, {"command", "id"}}).error_text(), "Connection not found");
  auto started = std::chrono::steady_clock::now();
  auto slow = t.call("run_ssh_backup", {{"connectionId", id}, {"command", "echo partial; sleep 20"}});
  EXPECT_EQ(slow.error_text(), "Connection timed out after 15s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(17));
  EXPECT_EQ(backup_helpers(), std::vector<pid_t>{}) << "every helper is reaped with its call";
  ASSERT_TRUE(t.call("vault_lock").ok());
  EXPECT_EQ(t.call("run_ssh_backup", {{"connectionId", id}, {"command", "id"}}).error_text(), "Vault is locked");
}

// Twenty backups at once over password and key log-ins: each gets its own output whole, and no
// helper process is left behind.
TEST_F(TerminalSsh, TwentyBackupsAtOnce) {
  auto password_id = vl::test::save_connection(t, ssh_conn(server, "password"), server.password());
  auto key_id = vl::test::save_connection(t, ssh_conn(server, "key"), server.key());
  constexpr int kBackups = 20;
  std::vector<vl::Outcome> answers(kBackups);
  std::vector<std::thread> calls;
  for (int i = 0; i < kBackups; ++i)
    calls.emplace_back([&, i] {
      answers[static_cast<std::size_t>(i)] =
          t.call("run_ssh_backup", {{"connectionId", i % 2 ? key_id : password_id},
                                    {"command", "seq 1 20000; echo backup-" + std::to_string(i)}});
    });
  for (auto& c : calls) c.join();
  std::string expected;
  for (int n = 1; n <= 20000; ++n) expected += std::to_string(n) + "\n";
  for (int i = 0; i < kBackups; ++i) {
    const auto& a = answers[static_cast<std::size_t>(i)];
    ASSERT_TRUE(a.ok()) << i << ": " << a.error_text();
    EXPECT_EQ(a.json().get<std::string>(), expected + "backup-" + std::to_string(i) + "\n") << i;
  }
  EXPECT_EQ(backup_helpers(), std::vector<pid_t>{});
}

// A server that sends more than a backup takes: the call fails at the bound with its own text, at
// once and without holding the whole of it; what stays below the bound arrives whole.
TEST_F(TerminalSsh, BackupOutputIsBounded) {
  auto id = vl::test::save_connection(t, ssh_conn(server, "password"), server.password());
  auto below = t.call("run_ssh_backup", {{"connectionId", id}, {"command", "head -c 60000000 /dev/zero | tr '\\0' x"}});
  ASSERT_TRUE(below.ok()) << below.error_text();
  const auto& text = below.json().get_ref<const std::string&>();
  EXPECT_EQ(text.size(), 60000000u);
  EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);

  for (const char* flood : {"head -c 67108865 /dev/zero", "cat /dev/zero"}) {
    auto started = std::chrono::steady_clock::now();
    auto over = t.call("run_ssh_backup", {{"connectionId", id}, {"command", flood}});
    EXPECT_EQ(over.error_text(), "The command's output is larger than 64 MiB") << flood;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << flood;
  }
  EXPECT_EQ(backup_helpers(), std::vector<pid_t>{});
}

// A server that accepts the connection and never says a word: the set-up and the backup both
// give up at their deadline, input sent meanwhile is thrown away, and a disconnect while
// connecting ends the session at once with nothing but its close.
TEST(TerminalSshSilentServer, DeadlineAndDisconnectWhileConnecting) {
  TestApp t;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Json conn = {{"name", "mute"}, {"protocol", "ssh"}, {"host", "127.0.0.1"}, {"port", ntohs(a.sin_port)},
               {"username", "u"}, {"authKind", "password"}};
  auto id = vl::test::save_connection(t, conn, "pw");

  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "gone"}, {"connectionId", id}}).ok());
  ASSERT_TRUE(t.call("terminal_connect", {{"paneId", "mute"}, {"connectionId", id}}).ok());
  EXPECT_TRUE(t.call("terminal_write", {{"paneId", "mute"}, {"data", "lost"}}).ok());
  EXPECT_TRUE(t.call("terminal_resize", {{"paneId", "mute"}, {"cols", 100}, {"rows", 40}}).ok());

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.call("terminal_disconnect", {{"paneId", "gone"}}).ok());
  ASSERT_TRUE(wait_pane_event(t, "gone", "terminal://closed", 1, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(pane_events(t.sink().events(), "gone").size(), 1u) << "only the close";

  auto backup = t.call("run_ssh_backup", {{"connectionId", id}, {"command", "id"}});
  EXPECT_EQ(backup.error_text(), "Connection timed out after 15s");
  EXPECT_EQ(backup_helpers(), std::vector<pid_t>{});
  ASSERT_TRUE(wait_pane_event(t, "mute", "terminal://closed", 1, std::chrono::seconds(30)));
  EXPECT_EQ(error_of(t, "mute"), "Connection timed out after 15s");
  EXPECT_TRUE(pane_events(t.sink().events(), "mute", "terminal://connected").empty());
  EXPECT_EQ(t.call("terminal_write", {{"paneId", "mute"}, {"data", "x"}}).error_text(),
            "Session is no longer accepting input");
  ::close(fd);
}

}  // namespace
