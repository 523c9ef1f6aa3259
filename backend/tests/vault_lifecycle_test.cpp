// Creating, unlocking and locking the vault through its commands.
#include "support/vault_support.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <latch>
#include <set>
#include <thread>

namespace vl::test {
namespace {

std::filesystem::path fs_path(const std::string& p) { return p; }

Json status(TestApp& t) {
  auto r = t.call("vault_status");
  EXPECT_TRUE(r.ok()) << r.error_text();
  return r.json();
}

const Json kNone = {{"exists", false}, {"unlocked", false}, {"damaged", nullptr}, {"backupRestorable", false}};
const Json kLocked = {{"exists", true}, {"unlocked", false}, {"damaged", nullptr}, {"backupRestorable", false}};
const Json kOpen = {{"exists", true}, {"unlocked", true}, {"damaged", nullptr}, {"backupRestorable", false}};

TEST(VaultLifecycle, MovesBetweenNoneLockedAndUnlocked) {
  TestApp t;
  EXPECT_EQ(status(t), kNone);
  EXPECT_FALSE(std::filesystem::exists(vault_file(t))) << "asking creates no file";

  EXPECT_EQ(t.call("vault_init", {{"master", "elevenchars"}}).error_text(),
            "Master password must be at least 12 characters");
  EXPECT_FALSE(std::filesystem::exists(vault_file(t)));
  // Twelve bytes in four characters is long enough: bytes count, not characters.
  ASSERT_TRUE(t.call("vault_init", {{"master", "\u20ac\u20ac\u20ac\u20ac"}}).ok());
  EXPECT_EQ(status(t), kOpen);
  struct stat st {};
  ASSERT_EQ(::stat(vault_file(t).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(t.call("vault_init", {{"master", "another long password"}}).error_text(),
            "Vault already exists — unlock it instead");
  EXPECT_TRUE(t.call("vault_lock").ok());
  EXPECT_TRUE(t.call("vault_lock").ok()) << "locking a locked vault is no error";
  EXPECT_EQ(status(t), kLocked);
  EXPECT_EQ(t.call("vault_init", {{"master", "another long password"}}).error_text(),
            "Vault already exists — unlock it instead");

  EXPECT_EQ(t.call("vault_unlock", {{"master", "\u20ac\u20ac\u20ac"}}).error_text(),
            "decryption failed (wrong master password?)");
  EXPECT_EQ(status(t), kLocked);
  ASSERT_TRUE(t.call("vault_unlock", {{"master", "\u20ac\u20ac\u20ac\u20ac"}}).ok());
  EXPECT_EQ(status(t), kOpen);

  // A failed unlock leaves the open vault open, with its old key.
  ASSERT_TRUE(t.call("save_connection", {{"connection", {{"name", "n"}, {"protocol", "ssh"}, {"host", "h"}, {"port", 22},
                                                         {"username", "u"}, {"authKind", "password"}}},
                                         {"secret", "pw"}})
                  .ok());
  EXPECT_FALSE(t.call("vault_unlock", {{"master", "not the password"}}).ok());
  EXPECT_EQ(status(t), kOpen);
  EXPECT_EQ(t.call("list_connections").json().size(), 1u);

  // All seven rows written by the creation.
  RawVault raw(vault_file(t));
  EXPECT_EQ(raw.meta_text("kdf_algo"), "argon2id");
  EXPECT_EQ(raw.meta_text("kdf_m_cost"), "19456");
  EXPECT_EQ(raw.meta_text("kdf_t_cost"), "2");
  EXPECT_EQ(raw.meta_text("kdf_p_cost"), "1");
  EXPECT_EQ(raw.meta_text("salt")->size(), 16u);
  EXPECT_EQ(raw.meta_text("verifier_nonce")->size(), 12u);
  EXPECT_EQ(raw.meta_text("verifier_ct")->size(), 33u);
}

TEST(VaultLifecycle, UnlockWithoutVaultLeavesEmptySchemaBehind) {
  TestApp t;
  EXPECT_EQ(t.call("vault_unlock", {{"master", kMaster}}).error_text(), "Vault not initialised");
  RawVault raw(vault_file(t));
  vault::Statement st(raw.db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> tables;
  while (st.step()) tables.push_back(st.text(0));
  EXPECT_EQ(tables, (std::vector<std::string>{"backups", "connections", "meta"}));
  EXPECT_EQ(status(t), kNone);
}

// A locked vault holding one saved connection, "kept".
void lock_vault_holding_kept(TestApp& t) {
  init_vault(t);
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"kept", "kept", "ssh", "h", 22, "u", "password"}},
                                         {"secret", "pw"}})
                  .ok());
  ASSERT_TRUE(t.call("vault_lock").ok());
}

// A vault file that SQLite cannot use is told apart from a missing one: the status names the
// damage, creation is refused over it (the file stays as it was), and the vault that the last
// import set aside is offered (when it opens) and brought back, the damaged file kept in its place.
TEST(VaultLifecycle, DamagedVaultIsToldApartAndItsBackupRestored) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"not a database", [](std::string& f) { f.assign(4096, 'x'); }},
      {"header byte flipped", [](std::string& f) { f[0] ^= 0x01; }},  // in "SQLite format 3"
      // The first byte of page 2 (the meta table's page): its page type.
      {"data page flipped", [](std::string& f) { f[4096] ^= 0xff; }},
      // Cut short: inside the header, and to one byte, which SQLite itself reads as an empty file.
      {"cut to 99 bytes", [](std::string& f) { f.resize(99); }},
      {"cut to one byte", [](std::string& f) { f.resize(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    ASSERT_NO_FATAL_FAILURE(lock_vault_holding_kept(t));
    const auto good = read_file(vault_file(t));
    ASSERT_GE(good.size(), 8192u);
    auto bytes = good;
    c.damage(bytes);
    write_file(vault_file(t), bytes);

    auto st = status(t);
    EXPECT_EQ(st["exists"], true);
    EXPECT_EQ(st["unlocked"], false);
    ASSERT_TRUE(st["damaged"].is_string()) << st;
    EXPECT_FALSE(st["damaged"].get<std::string>().empty());
    EXPECT_EQ(st["backupRestorable"], false) << "there is no backup yet";
    auto init = t.call("vault_init", {{"master", kMaster}}).error_text();
    EXPECT_EQ(init, "The vault file is damaged: " + st["damaged"].get<std::string>());
    EXPECT_FALSE(t.call("vault_unlock", {{"master", kMaster}}).ok());
    EXPECT_EQ(read_file(vault_file(t)), bytes) << "nothing was made over the damaged file";
    EXPECT_EQ(t.call("vault_restore").error_text(), "There is no earlier vault to restore");

    // A damaged backup is not offered; a sound one is, and comes back.
    auto bak = fs_path(vault_file(t).string() + ".bak");
    write_file(bak, bytes);
    EXPECT_EQ(status(t)["backupRestorable"], false);
    write_file(bak, good);
    EXPECT_EQ(status(t)["backupRestorable"], true);
    auto restored = t.call("vault_restore");
    ASSERT_TRUE(restored.ok()) << restored.error_text();
    EXPECT_EQ(status(t), kLocked);
    EXPECT_EQ(read_file(bak), bytes) << "the damaged file is kept beside";
    ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
    EXPECT_EQ(t.call("list_connections").json().at(0)["name"], "kept");
  }
}

// A program killed in the middle of a vault write leaves the file half written beside its
// journal. That is no damage: the journal puts the vault back as it was before the write, and the
// vault opens with everything it held.
TEST(VaultLifecycle, WriteCutShortByAKillIsNoDamage) {
  TestApp t;
  ASSERT_NO_FATAL_FAILURE(lock_vault_holding_kept(t));
  const auto before = read_file(vault_file(t));
  const auto marker = vault_file(t).parent_path() / "written";
  // A tiny page cache, so the changed pages reach the file itself before the commit.
  SpawnOptions opts;
  opts.stderr_mode = ChildOutput::Null;
  std::string err;
  auto writer = ChildProcess::spawn(
      {"sqlite3", "-cmd", "PRAGMA cache_size = 2;", "-cmd", "BEGIN IMMEDIATE;", "-cmd",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
       "INSERT INTO meta(key, value) SELECT 'pad' || i, randomblob(2000) FROM n;",
       "-cmd", "UPDATE meta SET value = randomblob(64) WHERE key = 'salt';", vault_file(t).string(),
       ".shell touch '" + marker.string() + "' && sleep 60"},
      opts, &err);
  ASSERT_TRUE(writer) << err;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(marker)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the write never happened";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  writer->terminate_and_reap();
  ASSERT_TRUE(std::filesystem::exists(vault_file(t).string() + "-journal"));
  ASSERT_NE(read_file(vault_file(t)), before) << "the cut write reached the file";

  EXPECT_EQ(status(t), kLocked);
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  EXPECT_EQ(t.call("list_connections").json().at(0)["name"], "kept");
  RawVault raw(vault_file(t));
  EXPECT_FALSE(raw.meta_text("pad1").has_value()) << "the cut write was undone";
}

// The file of an interrupted first open, and a database without the vault's tables, hold no vault:
// a new one may be made there.
TEST(VaultLifecycle, EmptyFileIsNoVault) {
  TestApp t;
  std::filesystem::create_directories(vault_file(t).parent_path());
  write_file(vault_file(t), "");
  EXPECT_EQ(status(t), kNone);
  EXPECT_TRUE(t.call("vault_init", {{"master", kMaster}}).ok());
}

// Data that no longer opens inside a sound file: the vault opens, and only the rows whose sealed
// values were damaged say so, as damaged (the key is proven by then, so never "wrong master
// password").
TEST(VaultLifecycle, RowsWhoseDataIsDamagedAnswerDamaged) {
  TestApp t;
  init_vault(t);
  const std::string config = "hostname damaged-row-test\nsnmp-server community rowtest RO\n";
  ASSERT_TRUE(t.call("save_backup", {{"connectionId", "c"}, {"configText", config}}).ok());
  ASSERT_TRUE(t.call("save_backup", {{"connectionId", "c"}, {"configText", "hostname sound\n"}}).ok());
  std::vector<std::uint8_t> ct;
  {
    RawVault raw(vault_file(t));
    vault::Statement st(raw.db.get(), "SELECT config_ct FROM backups WHERE length(config_ct) > 40");
    ASSERT_TRUE(st.step());
    ct = st.blob(0);
  }
  ASSERT_TRUE(t.call("vault_lock").ok());
  // One byte of the sealed text flipped in the file itself, as a bad sector would.
  auto bytes = read_file(vault_file(t));
  auto at = bytes.find(std::string(ct.begin(), ct.end()));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] ^= 0x20;
  write_file(vault_file(t), bytes);

  EXPECT_EQ(status(t), kLocked) << "the file's structure is sound";
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  auto list = t.call("list_backups", {{"connectionId", "c"}});
  ASSERT_TRUE(list.ok()) << list.error_text();
  ASSERT_EQ(list.json().size(), 2u);
  int damaged = 0;
  for (const auto& row : list.json()) {
    if (row.contains("damaged")) {
      ++damaged;
      EXPECT_EQ(row["damaged"], true);
      EXPECT_EQ(row["configText"], "");
    } else {
      EXPECT_EQ(row["configText"], "hostname sound\n");
    }
  }
  EXPECT_EQ(damaged, 1);
}

// Another program (the sqlite3 shell) takes the vault file with `begin` and keeps it for 8 s;
// answered once `probe`, run on a connection of our own that does not wait, stops going through.
std::optional<ChildProcess> hold_vault_file(TestApp& t, const char* begin, const char* probe) {
  SpawnOptions opts;
  opts.stderr_mode = ChildOutput::Null;
  std::string err;
  auto holder = ChildProcess::spawn({"sqlite3", "-cmd", begin, "-cmd", "INSERT INTO meta(key, value) VALUES ('held', 'x');",
                                     vault_file(t).string(), ".shell sleep 8"},
                                    opts, &err);
  if (!holder) {
    ADD_FAILURE() << err;
    return std::nullopt;
  }
  RawVault raw(vault_file(t));
  sqlite3_busy_timeout(raw.db.get(), 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sqlite3_exec(raw.db.get(), probe, nullptr, nullptr, nullptr) == SQLITE_OK) {
    if (std::chrono::steady_clock::now() >= until) {
      ADD_FAILURE() << "the other program never took the file";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return holder;
}

// A call that waited on the held file would take the vault's whole busy wait (5 s); a second tells
// the two apart even on a machine with every core busy, where 50 ms was once overrun by scheduling.
constexpr long kAnsweredAtOnceMs = 1000;

// Another program holds the vault's write lock for 8 s. Vault work waits for it in the vault's
// own queue and ends in a sentence; meanwhile the dispatcher answers terminal and status calls
// at once.
TEST(VaultLifecycle, AnotherWindowHoldingTheFileStallsOnlyVaultWork) {
  TestApp t;
  init_vault(t);
  // Held once a write of our own cannot begin.
  auto holder = hold_vault_file(t, "BEGIN IMMEDIATE;", "BEGIN IMMEDIATE; ROLLBACK;");
  ASSERT_TRUE(holder);
  auto began = std::chrono::steady_clock::now();
  Outcome save;
  std::thread waiting([&] {
    save = t.call("save_connection", {{"connection", {"x", "x", "ssh", "h", 22, "u", "password"}}, {"secret", "pw"}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the save is waiting by now
  std::chrono::milliseconds slowest{0};
  for (int i = 0; i < 20; ++i) {
    for (auto [name, args] : std::initializer_list<std::pair<const char*, Json>>{
             {"terminal_write", {{"paneId", "none"}, {"data", "x"}}},
             {"terminal_status", {{"paneId", "none"}}},
             {"vault_status", Json::object()},
         }) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = t.call(name, args);
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      slowest = std::max(slowest, took);
      EXPECT_LT(took.count(), kAnsweredAtOnceMs) << name;
      if (std::string(name) == "vault_status") {
        EXPECT_EQ(r.json(), kOpen);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  waiting.join();
  auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(save.error_text(), vault::kBusyText);
  EXPECT_GE(waited, std::chrono::milliseconds(vault::kBusyTimeoutMs - 100));
  EXPECT_TRUE(t.call("list_connections").json().empty()) << "nothing was saved";
  holder->wait();
  EXPECT_TRUE(t.call("save_connection", {{"connection", {"x", "x", "ssh", "h", 22, "u", "password"}}, {"secret", "pw"}}).ok())
      << "the lock is free again";
  RecordProperty("slowest_answer_ms", static_cast<int>(slowest.count()));
}

// Another program holds the whole file, reads included, for 8 s (as while it writes more than its
// cache holds). Opening a saved connection in a terminal, which reads the vault on the dispatcher
// thread, is answered at once that the vault is busy; nothing else waits.
TEST(VaultLifecycle, ATerminalMeetingABusyFileStallsNoOtherCall) {
  TestApp t;
  init_vault(t);
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"x", "x", "ssh", "127.0.0.1", 22, "u", "password"}},
                                         {"secret", "pw"}})
                  .ok());
  auto listed = t.call("list_connections");
  ASSERT_TRUE(listed.ok() && listed.json().size() == 1) << listed.error_text();
  std::string id = listed.json()[0]["id"];
  // Held once a read of our own fails.
  auto holder = hold_vault_file(t, "BEGIN EXCLUSIVE;", "SELECT count(*) FROM meta;");
  ASSERT_TRUE(holder);
  Outcome connect;
  std::thread waiting([&] { connect = t.call("terminal_connect", {{"paneId", "p1"}, {"connectionId", id}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the connect is waiting by now
  for (int i = 0; i < 20; ++i) {
    for (auto [name, args] : std::initializer_list<std::pair<const char*, Json>>{
             {"terminal_write", {{"paneId", "none"}, {"data", "x"}}},
             {"terminal_status", {{"paneId", "none"}}},
             {"parse_ports_spec", {{"spec", "80"}}},
         }) {
      auto t0 = std::chrono::steady_clock::now();
      t.call(name, args);
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      EXPECT_LT(took.count(), kAnsweredAtOnceMs) << name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  waiting.join();
  EXPECT_EQ(connect.error_text(), vault::kBusyText);
  holder->wait();
}

// What the unlock makes of a vault whose meta rows were changed behind its back.
TEST(VaultLifecycle, UnlockJudgesTheStoredParameters) {
  struct Case {
    const char* what;
    std::function<void(RawVault&)> change;
    std::string want;  // "" = unlocks; ends in "…" = prefix
  } cases[] = {
      {"memory cost of letters", [](RawVault& r) { r.set_blob("kdf_m_cost", {'a', 'b'}); }, ""},
      {"negative memory cost", [](RawVault& r) { r.set_blob("kdf_m_cost", {'-', '5'}); }, ""},
      {"memory cost above 32 bits", [](RawVault& r) { r.set_blob("kdf_m_cost", {'4', '2', '9', '4', '9', '6', '7', '2', '9', '6'}); }, ""},
      {"memory cost missing", [](RawVault& r) { r.exec("DELETE FROM meta WHERE key = 'kdf_m_cost'"); }, ""},
      {"zero iterations", [](RawVault& r) { r.set_blob("kdf_t_cost", {'0'}); }, "bad KDF parameters: …"},
      {"memory cost beyond the limit", [](RawVault& r) { r.set_blob("kdf_m_cost", {'9', '9', '9', '9', '9', '9', '9', '9'}); },
       "This vault asks for more key-derivation work than this program allows…"},
      {"another derivation", [](RawVault& r) { r.set_blob("kdf_algo", {'s', 'c', 'r', 'y', 'p', 't'}); },
       "This vault uses an unsupported key derivation — was it created by a newer version?"},
      {"verifier nonce missing", [](RawVault& r) { r.exec("DELETE FROM meta WHERE key = 'verifier_nonce'"); }, "Vault corrupt"},
      {"verifier missing", [](RawVault& r) { r.exec("DELETE FROM meta WHERE key = 'verifier_ct'"); }, "Vault corrupt"},
      {"salt stored as text", [](RawVault& r) { r.set_text("salt", "0123456789abcdef"); },
       "Invalid column type Text at index: 0, name: value"},
      {"verifier sealing another text",
       [](RawVault& r) {
         auto salt = vault::get_meta(r.db.get(), "salt");
         auto key = vault::derive_key(std::span(reinterpret_cast<const std::uint8_t*>(kMaster), strlen(kMaster)), *salt, {});
         std::string other = "vorlinde-vault-no";
         auto s = vault::encrypt(key, std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()));
         r.set_blob("verifier_nonce", s.nonce);
         r.set_blob("verifier_ct", s.ct);
       },
       "Wrong master password"},
  };
  for (const auto& c : cases) {
    TestApp t;
    init_vault(t);
    ASSERT_TRUE(t.call("vault_lock").ok());
    {
      RawVault raw(vault_file(t));
      c.change(raw);
    }
    auto r = t.call("vault_unlock", {{"master", kMaster}});
    std::string want = c.want;
    if (want.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error_text();
    } else if (want.ends_with("…")) {
      want.resize(want.size() - std::string("…").size());
      EXPECT_TRUE(r.error_text().starts_with(want)) << c.what << ": " << r.error_text();
    } else {
      EXPECT_EQ(r.error_text(), want) << c.what;
    }
    EXPECT_EQ(status(t)["unlocked"], want.empty()) << c.what;
  }
}

TEST(VaultLifecycle, FirstUnlockOfAnOlderVaultRecordsItsCosts) {
  TestApp t;
  init_vault(t);
  ASSERT_TRUE(t.call("vault_lock").ok());
  RawVault(vault_file(t)).exec("DELETE FROM meta WHERE key LIKE 'kdf_%'");
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  RawVault raw(vault_file(t));
  EXPECT_EQ(raw.meta_text("kdf_algo"), "argon2id");
  EXPECT_EQ(raw.meta_text("kdf_m_cost"), "19456");
  EXPECT_EQ(raw.meta_text("kdf_t_cost"), "2");
  EXPECT_EQ(raw.meta_text("kdf_p_cost"), "1");
}

// Two vault creations at the same moment, each with its own password: exactly one makes the
// vault, the other answers that it exists, and the vault is the winner's alone.
constexpr const char* kExists = "Vault already exists — unlock it instead";
const std::string kPasswordA = "first racer password";
const std::string kPasswordB = "second racer password";

// Before a round: no file at all, or the empty schema that an unlock without a vault leaves.
void prepare_round(TestApp& t, int round) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(vault_file(t).parent_path(), ec))
    std::filesystem::remove(e.path(), ec);
  if (round % 2 == 1) {
    ASSERT_EQ(t.call("vault_unlock", {{"master", kMaster}}).error_text(), "Vault not initialised");
  }
}

// After a round whose two answers were `a` and `b`: one ok and one refusal, only the winner's
// password opens the vault, and the file holds the winner's seven meta rows and nothing else.
void expect_one_winner(TestApp& t, int round, const Outcome& a, const Outcome& b) {
  SCOPED_TRACE("round " + std::to_string(round));
  ASSERT_NE(a.ok(), b.ok()) << "answers: '" << a.error_text() << "' and '" << b.error_text() << "'";
  const Outcome& loser = a.ok() ? b : a;
  EXPECT_EQ(loser.error_text(), kExists);
  const std::string& winner_pw = a.ok() ? kPasswordA : kPasswordB;
  const std::string& loser_pw = a.ok() ? kPasswordB : kPasswordA;
  ASSERT_TRUE(t.call("vault_lock").ok());
  EXPECT_EQ(t.call("vault_unlock", {{"master", loser_pw}}).error_text(), "decryption failed (wrong master password?)");
  auto opened = t.call("vault_unlock", {{"master", winner_pw}});
  EXPECT_TRUE(opened.ok()) << opened.error_text();
  ASSERT_TRUE(t.call("vault_lock").ok());

  RawVault raw(vault_file(t));
  std::set<std::string> keys;
  for (vault::Statement st(raw.db.get(), "SELECT key FROM meta"); st.step();) keys.insert(st.text(0));
  EXPECT_EQ(keys, (std::set<std::string>{"kdf_algo", "kdf_m_cost", "kdf_p_cost", "kdf_t_cost", "salt", "verifier_ct",
                                         "verifier_nonce"}));
  for (const char* table : {"connections", "backups"}) {
    vault::Statement st(raw.db.get(), std::string("SELECT count(*) FROM ") + table);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integer(0), 0) << table;
  }
  raw.db.reset();
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(vault_file(t).parent_path()))
    files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"vault.db"});
}

TEST(VaultLifecycle, TwoCreationsAtOnceInOneProcessMakeOneVault) {
  TestApp t;
  std::filesystem::create_directories(vault_file(t).parent_path());
  for (int round = 0; round < 24; ++round) {
    prepare_round(t, round);
    Outcome a, b;
    std::latch go(2);
    auto racer = [&](const std::string& pw, Outcome& out) {
      go.arrive_and_wait();
      out = t.call("vault_init", {{"master", pw}});
    };
    std::thread ta(racer, std::cref(kPasswordA), std::ref(a));
    std::thread tb(racer, std::cref(kPasswordB), std::ref(b));
    ta.join();
    tb.join();
    expect_one_winner(t, round, a, b);
    if (HasFatalFailure()) return;
  }
}

// The same with two copies of the backend as separate processes on one data folder.
TEST(VaultLifecycle, TwoCreationsAtOnceInTwoProcessesMakeOneVault) {
  TestApp t;
  auto folder = vault_file(t).parent_path();
  std::filesystem::create_directories(folder);
  TempDir pipes;
  auto fifo = pipes.path() / "start";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int round = 0; round < 16; ++round) {
    prepare_round(t, round);
    std::vector<ChildProcess> copies;
    std::vector<UniqueFd> outs;
    for (const auto& pw : {kPasswordA, kPasswordB}) {
      std::string err;
      SpawnOptions opts;
      opts.stderr_mode = ChildOutput::Null;
      for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) opts.env.push_back(std::string(name) + "=" + v);
      auto child = ChildProcess::spawn(
          {VORLINDE_VAULT_CALL, folder.string(), fifo.string(), "vault_init", Json{{"master", pw}}.dump()}, opts, &err);
      ASSERT_TRUE(child) << err;
      outs.push_back(child->take_stdout());
      copies.push_back(std::move(*child));
    }
    // Both copies start their call once the pipe has a writer; it stays open until both answered.
    UniqueFd start(::open(fifo.c_str(), O_WRONLY));
    ASSERT_TRUE(start);
    std::vector<Outcome> answers;
    for (auto& out : outs) {
      std::string line;
      char buf[512];
      for (ssize_t n; (n = ::read(out.get(), buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
      if (line.ends_with('\n')) line.pop_back();
      if (line.starts_with("ok "))
        answers.push_back(Outcome::value(Json::parse(line.substr(3))));
      else if (line.starts_with("error "))
        answers.push_back(Outcome::error(line.substr(6)));
      else
        answers.push_back(Outcome::error("copy answered: " + line));
    }
    for (auto& c : copies) EXPECT_EQ(c.wait(), 0);
    start.reset();
    expect_one_winner(t, round, answers[0], answers[1]);
    if (HasFatalFailure()) return;
  }
}

// Two unlocks at once of a vault from an earlier build (costs not recorded, a backup in clear):
// both open it, and the costs and the sealed backup are written once, by one of them.
TEST(VaultLifecycle, TwoUnlocksAtOnceOfAnOlderVaultBothOpenIt) {
  TestApp t;
  init_vault(t);
  const std::string config = "hostname edge-1\nenable secret 5 $1$older$build\nend\n";
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(t.call("vault_lock").ok());
    {
      RawVault raw(vault_file(t));
      raw.exec("DELETE FROM meta WHERE key LIKE 'kdf_%'");
      raw.exec("DELETE FROM backups");
      vault::Statement st(raw.db.get(), "INSERT INTO backups (id, connection_id, config_text, created_at) VALUES ('7', 'c', ?1, 1)");
      st.bind(1, config);
      st.run();
    }
    Outcome a, b;
    std::latch go(2);
    auto racer = [&](Outcome& out) {
      go.arrive_and_wait();
      out = t.call("vault_unlock", {{"master", kMaster}});
    };
    std::thread ta(racer, std::ref(a));
    std::thread tb(racer, std::ref(b));
    ta.join();
    tb.join();
    EXPECT_TRUE(a.ok()) << a.error_text();
    EXPECT_TRUE(b.ok()) << b.error_text();
    EXPECT_EQ(t.call("list_backups", {{"connectionId", "c"}}).json(),
              (Json::array({{{"id", "7"}, {"connectionId", "c"}, {"configText", config}, {"createdAt", 1}}})));
    RawVault raw(vault_file(t));
    EXPECT_EQ(raw.meta_text("kdf_m_cost"), "19456");
    vault::Statement st(raw.db.get(), "SELECT count(*) FROM meta");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integer(0), 7);
    EXPECT_FALSE(clear_piece(read_file(vault_file(t)), config));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vl::test
