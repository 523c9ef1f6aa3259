// Exporting and importing the vault file, by path and through the file dialogs.
#include "support/vault_support.hpp"
#include "platform/process.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vl::test {
namespace {

namespace fs = std::filesystem;

const Json kLocked = {{"exists", true}, {"unlocked", false}, {"damaged", nullptr}, {"backupRestorable", false}};

// Every row of a vault file in one text, for comparing what two files hold: copies made through
// SQLite hold the same rows, not the same bytes.
std::string vault_rows(const fs::path& file) {
  VaultDb db = vault::open_read_only(file);
  if (!db) return "(cannot open)";
  std::string out;
  auto add = [](void* to, int n, char** values, char**) {
    auto& text = *static_cast<std::string*>(to);
    for (int i = 0; i < n; ++i) text += std::string(values[i] ? values[i] : "NULL") + "|";
    text += "\n";
    return 0;
  };
  for (const char* sql : {"SELECT key, hex(value) FROM meta ORDER BY key",
                          "SELECT id, name, protocol, host, port, username, auth_kind, hex(secret_nonce), hex(secret_ct),"
                          " hex(key_pass_nonce), hex(key_pass_ct), updated_at FROM connections ORDER BY id",
                          "SELECT id, connection_id, config_text, created_at, hex(config_nonce), hex(config_ct)"
                          " FROM backups ORDER BY id"}) {
    if (sqlite3_exec(db.get(), sql, add, &out, nullptr) != SQLITE_OK) return "(" + vault::db_error(db.get()) + ")";
    out += "--\n";
  }
  return out;
}

// A new vault with `master`, locked again.
void init_locked_vault(TestApp& t, const std::string& master = kMaster) {
  init_vault(t, master);
  auto r = t.call("vault_lock");
  if (!r.ok()) throw std::runtime_error("vault_lock: " + r.error_text());
}

TEST(VaultTransfer, ExportCopiesTheFileAndRefusesTheVaultItself) {
  FakeDialogs dialogs;
  TestApp t(&dialogs);
  auto out = t.data_dir() / "out.db";
  dialogs.save_answer = out;
  EXPECT_EQ(t.call("export_vault", {{"dest", out.string()}}).error_text(), "No vault to export yet");
  EXPECT_EQ(t.call("vault_export_dialog").error_text(), "No vault to export yet");
  EXPECT_EQ(dialogs.saves, 0) << "no dialog without a vault";

  init_vault(t);
  auto vault = vault_file(t);
  auto dir = vault.parent_path().string();
  for (const auto& self : {vault.string(), dir + "/./vault.db", dir + "//vault.db", dir + "/../data/vault.db"})
    EXPECT_EQ(t.call("export_vault", {{"dest", self}}).error_text(), "Export destination is the vault itself") << self;

  ASSERT_TRUE(t.call("vault_lock").ok());
  ASSERT_TRUE(t.call("export_vault", {{"dest", out.string()}}).ok()) << "a locked vault is exported too";
  EXPECT_EQ(vault_rows(out), vault_rows(vault));

  write_file(out, "old");
  auto r = t.call("vault_export_dialog");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.json(), true);
  EXPECT_EQ(dialogs.suggested, "network-kvel-vault.db");
  EXPECT_EQ(vault_rows(out), vault_rows(vault));

  dialogs.save_answer.reset();
  EXPECT_EQ(t.call("vault_export_dialog").json(), false);
  dialogs.save_answer = vault;
  EXPECT_EQ(t.call("vault_export_dialog").error_text(), "Export destination is the vault itself");
  EXPECT_FALSE(t.call("export_vault", {{"dest", (t.data_dir() / "no-dir" / "x.db").string()}}).ok());
}

TEST(VaultTransfer, ImportRefusesFilesThatAreNotVaults) {
  TestApp t;
  init_vault(t);
  auto text = t.data_dir() / "notes.txt";
  write_file(text, "just text\n");
  auto bare = t.data_dir() / "bare.db";
  {
    RawVault raw(bare);
    vault::open_schema(raw.db.get());
    raw.set_blob("salt", std::vector<std::uint8_t>(16));
    raw.set_blob("verifier_nonce", std::vector<std::uint8_t>(12));
  }
  auto text_rows = t.data_dir() / "text-rows.db";
  fs::copy_file(bare, text_rows);
  RawVault(text_rows).set_text("verifier_ct", "not a blob");

  std::pair<fs::path, std::string> cases[] = {
      {t.data_dir() / "missing.db", "File not found"},
      {text, "Not a Vorlinde vault file"},
      {bare, "Not a Vorlinde vault file"},
      {text_rows, "Not a Vorlinde vault file"},
  };
  auto before = read_file(vault_file(t));
  for (const auto& [src, want] : cases) {
    EXPECT_EQ(t.call("import_vault", {{"src", src.string()}}).error_text(), want) << src;
    EXPECT_EQ(t.call("vault_status").json()["unlocked"], true) << "the open vault stays open";
  }
  EXPECT_EQ(read_file(vault_file(t)), before);
  EXPECT_FALSE(fs::exists(vault_file(t).string() + ".bak"));
}

TEST(VaultTransfer, ImportReplacesTheVaultAndKeepsTheOldOneBeside) {
  FakeDialogs dialogs;
  TestApp other;
  init_vault(other, "the other master password");
  ASSERT_TRUE(other.call("save_connection", {{"connection", {"far", "far", "ssh", "h", 22, "u", "password"}},
                                             {"secret", "far-pw"}})
                  .ok());
  ASSERT_TRUE(other.call("vault_lock").ok());
  auto incoming = other.data_dir() / "incoming.db";
  fs::copy_file(vault_file(other), incoming);

  // No vault yet: the file is copied and nothing is set aside.
  {
    TestApp t(&dialogs);
    dialogs.open_answer = incoming;
    EXPECT_EQ(t.call("vault_import_dialog").json(), true);
    EXPECT_EQ(t.call("vault_status").json(), kLocked);
    EXPECT_FALSE(fs::exists(vault_file(t).string() + ".bak"));
    dialogs.open_answer.reset();
    EXPECT_EQ(t.call("vault_import_dialog").json(), false);
  }

  TestApp t;
  init_vault(t);
  auto previous = vault_rows(vault_file(t));
  ASSERT_TRUE(t.call("import_vault", {{"src", incoming.string()}}).ok());
  EXPECT_EQ(t.call("vault_status").json(), kLocked);
  EXPECT_EQ(t.call("list_connections").error_text(), "Vault is locked");
  EXPECT_EQ(vault_rows(vault_file(t).string() + ".bak"), previous);
  EXPECT_EQ(vault_rows(vault_file(t)), vault_rows(incoming));
  EXPECT_FALSE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  ASSERT_TRUE(t.call("vault_unlock", {{"master", "the other master password"}}).ok());
  auto c = get_connection_with_secrets(t.app().state<VaultState>(), "far");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->secret, "far-pw");
}

// A vault file that SQLite cannot read at all is no obstacle to bringing in a good one: it is set
// aside whole.
TEST(VaultTransfer, ImportOverAnUnreadableVaultSetsItAside) {
  TestApp other;
  init_locked_vault(other, "the other master password");
  TestApp t;
  init_locked_vault(t);
  write_file(vault_file(t), std::string(4096, 'z'));
  ASSERT_TRUE(t.call("import_vault", {{"src", vault_file(other).string()}}).ok());
  EXPECT_EQ(read_file(vault_file(t).string() + ".bak"), std::string(4096, 'z'));
  EXPECT_EQ(vault_rows(vault_file(t)), vault_rows(vault_file(other)));
  struct stat st {};
  ASSERT_EQ(::stat(vault_file(t).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the vault brought in holds secrets";
  EXPECT_TRUE(t.call("vault_unlock", {{"master", "the other master password"}}).ok());
}

// The vault set aside by an import is the natural way back: importing vault.db.bak (or the vault
// itself) must bring that file in, not the copy that setting the current vault aside writes over it.
TEST(VaultTransfer, ImportOfTheSetAsideVaultRestoresIt) {
  TestApp other;
  init_locked_vault(other, "the other master password");

  FakeDialogs dialogs;
  TestApp t(&dialogs);
  init_vault(t);
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"mine", "mine", "ssh", "h", 22, "u", "none"}}}).ok());
  auto mine = vault_rows(vault_file(t));
  auto theirs = vault_rows(vault_file(other));
  ASSERT_TRUE(t.call("import_vault", {{"src", vault_file(other).string()}}).ok());
  auto bak = vault_file(t).string() + ".bak";
  ASSERT_EQ(vault_rows(bak), mine);

  dialogs.open_answer = bak;
  ASSERT_EQ(t.call("vault_import_dialog").json(), true);
  EXPECT_EQ(vault_rows(vault_file(t)), mine);
  EXPECT_EQ(vault_rows(bak), theirs) << "the vault it replaced is set aside in turn";
  ASSERT_TRUE(t.call("import_vault", {{"src", vault_file(t).string()}}).ok()) << "the vault over itself";
  EXPECT_EQ(vault_rows(vault_file(t)), mine);
  EXPECT_EQ(t.call("vault_status").json(), kLocked);
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  EXPECT_EQ(t.call("list_connections").json().at(0)["id"], "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(vault_file(t).parent_path()), fs::directory_iterator()), 2)
      << "vault.db and vault.db.bak only";
}

// Another user of a vault file (a second copy of the program on the same data folder, or an
// unlock running beside the command): it rewrites its own set of backup rows again and again, one
// whole batch per write transaction, and counts the batches in a meta row. A copy that mixes two
// moments of the file breaks that invariant, or the file's own structure.
class BatchWriter {
 public:
  BatchWriter(fs::path file, std::string tag) : file_(std::move(file)), tag_(std::move(tag)) {
    thread_ = std::thread([this] { run(); });
  }
  ~BatchWriter() { stop(); }
  // Stops and answers what went wrong, if anything.
  std::string stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return error_;
  }
  int batches() const { return batch_; }

  static constexpr int kRows = 120;

 private:
  void run() {
    try {
      RawVault w(file_);
      const std::string filler(1500, 'x');
      while (!stop_) {
        int b = batch_ + 1;
        auto began = std::chrono::steady_clock::now();
        vault::WriteTransaction tx(w.db.get());
        vault::Statement(w.db.get(), "DELETE FROM backups WHERE connection_id = ?1").bind(1, tag_).run();
        for (int i = 0; i < kRows; ++i) {
          vault::Statement ins(w.db.get(),
                               "INSERT INTO backups (id, connection_id, config_text, created_at) VALUES (?1, ?2, ?3, ?4)");
          ins.bind(1, tag_ + "-" + std::to_string(b) + "-" + std::to_string(i)).bind(2, tag_).bind(3, filler + std::to_string(i));
          ins.bind(4, std::int64_t{b});
          ins.run();
        }
        vault::Statement(w.db.get(), "INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)")
            .bind(1, tag_ + "-batch")
            .bind(2, std::int64_t{b})
            .run();
        tx.commit();
        batch_ = b;
        // A user of the file writes now and then: a writer that never lets go would starve every
        // other one, this program's commands included, past the busy time-out. SQLite's busy
        // handler polls at up to 100 ms apart, so a pause of a fixed 2 ms is missed poll after
        // poll once a batch takes long (a sanitizer build on a loaded machine): the writer leaves
        // the file free at least as long as it held it.
        std::this_thread::sleep_for(std::chrono::steady_clock::now() - began + std::chrono::milliseconds(2));
      }
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  fs::path file_;
  std::string tag_;
  std::atomic<bool> stop_{false};
  std::atomic<int> batch_{0};
  std::string error_;
  std::thread thread_;
};

// Empty when the file is a sound database in which the writer `tag` left either nothing or one
// whole batch; otherwise what is wrong.
std::string whole_vault_fault(const fs::path& file, const std::vector<std::string>& tags) {
  try {
    VaultDb db = vault::open_read_only(file);
    if (!db) return "cannot open";
    sqlite3_busy_timeout(db.get(), vault::kBusyTimeoutMs);
    vault::Statement check(db.get(), "PRAGMA integrity_check");
    if (!check.step()) return "no integrity answer";
    if (auto verdict = check.text(0); verdict != "ok") return "integrity: " + verdict;
    for (const auto& tag : tags) {
      vault::Statement rows(db.get(),
                            "SELECT count(*), min(created_at), max(created_at), "
                            " (SELECT CAST(value AS INTEGER) FROM meta WHERE key = ?2) "
                            "FROM backups WHERE connection_id = ?1");
      rows.bind(1, tag).bind(2, tag + "-batch");
      rows.step();
      auto n = rows.integer(0);
      if (n == 0 && rows.is_null(3)) continue;
      if (n != BatchWriter::kRows || rows.is_null(3) || rows.integer(1) != rows.integer(3) ||
          rows.integer(2) != rows.integer(3))
        return tag + ": " + std::to_string(n) + " rows, batches " + std::to_string(rows.integer(1)) + ".." +
               std::to_string(rows.integer(2)) + ", counted " + (rows.is_null(3) ? "none" : std::to_string(rows.integer(3)));
    }
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(VaultTransfer, ExportWhileAnotherConnectionWritesIsOneMomentOfTheVault) {
  TestApp t;
  init_vault(t);
  BatchWriter writer(vault_file(t), "busy");
  while (writer.batches() < 2) std::this_thread::yield();
  int exported = 0;
  for (int i = 0; i < 200; ++i) {
    auto out = t.data_dir() / ("out-" + std::to_string(i % 2) + ".db");
    auto r = t.call("export_vault", {{"dest", out.string()}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    ++exported;
    auto fault = whole_vault_fault(out, {"busy"});
    ASSERT_EQ(fault, "") << "export " << i << " during batch " << writer.batches();
    ASSERT_EQ(::access(out.c_str(), R_OK), 0);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the export holds the vault's secrets";
  }
  EXPECT_EQ(writer.stop(), "");
  EXPECT_GE(writer.batches(), 3) << "the writer kept writing while the exports ran";
  EXPECT_EQ(exported, 200);
}

// The file to import is still being written (say, another copy's live vault), and the vault it
// replaces is in use by another connection: the import brings in one moment of the file, the
// vault it sets aside is one moment of the old vault, and the other user's connection goes on with
// a sound file.
TEST(VaultTransfer, ImportWhileBothFilesAreWrittenBringsInOneMomentOfTheFile) {
  TestApp other;
  init_locked_vault(other, "the other master password");
  TestApp t;
  init_vault(t);
  auto vault = vault_file(t);
  auto bak = fs::path(vault.string() + ".bak");

  BatchWriter source_writer(vault_file(other), "source");
  BatchWriter vault_writer(vault, "resident");
  while (source_writer.batches() < 2 || vault_writer.batches() < 2) std::this_thread::yield();
  for (int i = 0; i < 30; ++i) {
    auto r = t.call("import_vault", {{"src", vault_file(other).string()}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    ASSERT_EQ(whole_vault_fault(vault, {"source", "resident"}), "") << "import " << i;
    ASSERT_EQ(whole_vault_fault(bak, {"source", "resident"}), "") << "import " << i;
  }
  EXPECT_EQ(source_writer.stop(), "");
  EXPECT_EQ(vault_writer.stop(), "") << "the other user of the vault met a broken file";
  EXPECT_EQ(whole_vault_fault(vault, {"source", "resident"}), "");
  EXPECT_EQ(t.call("vault_unlock", {{"master", kMaster}}).error_text(), "decryption failed (wrong master password?)");
  EXPECT_TRUE(t.call("vault_unlock", {{"master", "the other master password"}}).ok());
}

// Rows deleted without overwriting leave their bytes in the file's free pages (a vault of an
// earlier build, say, that kept a configuration in clear and deleted it). An export and an import
// carry only live rows.
TEST(VaultTransfer, ExportAndImportCarryNoFreedBytes) {
  const std::string config = "enable secret 5 $1$freed$QWERTYUIOPASDFGH\nsnmp-server community freedcommunity RO\n";
  TestApp t;
  init_locked_vault(t);
  {
    RawVault raw(vault_file(t));
    raw.exec("PRAGMA secure_delete = OFF");
    vault::Statement ins(raw.db.get(), "INSERT INTO backups (id, connection_id, config_text, created_at) VALUES ('1', 'c', ?1, 1)");
    ins.bind(1, config);
    ins.run();
    raw.exec("DELETE FROM backups");
  }
  ASSERT_TRUE(clear_piece(read_file(vault_file(t)), config)) << "the freed page still holds the text";
  auto out = t.data_dir() / "out.db";
  ASSERT_TRUE(t.call("export_vault", {{"dest", out.string()}}).ok());
  EXPECT_EQ(clear_piece(read_file(out), config), std::nullopt);
  EXPECT_EQ(vault_rows(out), vault_rows(vault_file(t)));

  TestApp u;
  ASSERT_TRUE(u.call("import_vault", {{"src", vault_file(t).string()}}).ok());
  EXPECT_EQ(clear_piece(read_file(vault_file(u)), config), std::nullopt);
  EXPECT_TRUE(u.call("vault_unlock", {{"master", kMaster}}).ok());
}


// Runs one command in a second copy of the program on the data folder of `t`.
// Another copy of the program (the vault_call driver) on the same data folder, started and made
// ready; go() lets it send its one command and answers what it answered.
class OtherCopy {
 public:
  OtherCopy(TestApp& t, const std::string& command, const Json& args) {
    fifo_ = pipes_.path() / "start";
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    SpawnOptions opts;
    opts.stderr_mode = ChildOutput::Null;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) opts.env.push_back(std::string(name) + "=" + v);
    std::string err;
    auto folder = t.data_dir() / "data";
    child_ = ChildProcess::spawn({VORLINDE_VAULT_CALL, folder.string(), fifo_.string(), command, args.dump()}, opts, &err);
    if (!child_) throw std::runtime_error(err);
    out_ = child_->take_stdout();
  }
  // Waits until the copy is set up and waits for go() (blocked opening the pipe).
  void wait_ready() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream wchan("/proc/" + std::to_string(child_->pid()) + "/wchan");
      std::string where;
      std::getline(wchan, where);
      if (where == "wait_for_partner") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // `on_answer` runs as soon as the copy has printed its answer, before it has ended.
  Outcome go(const std::function<void()>& on_answer = {}) {
    UniqueFd start(::open(fifo_.c_str(), O_WRONLY));
    std::string line;
    char buf[512];
    bool told = false;
    for (ssize_t n; (n = ::read(out_.get(), buf, sizeof buf)) > 0;) {
      line.append(buf, static_cast<std::size_t>(n));
      if (!told && line.find('\n') != std::string::npos && on_answer) on_answer();
      told = told || line.find('\n') != std::string::npos;
    }
    child_->wait();
    if (line.ends_with('\n')) line.pop_back();
    if (line.starts_with("ok ")) return Outcome::value(Json::parse(line.substr(3)));
    return Outcome::error(line.starts_with("error ") ? line.substr(6) : "copy answered: " + line);
  }

 private:
  TempDir pipes_;
  std::filesystem::path fifo_;
  std::optional<ChildProcess> child_;
  UniqueFd out_;
};

Outcome call_in_other_copy(TestApp& t, const std::string& command, const Json& args) {
  return OtherCopy(t, command, args).go();
}

// Another copy of the program on the same data folder imports a vault while this one has its vault
// open: from then on this copy's vault is locked, and nothing is sealed into the new file with the
// old key.
TEST(VaultTransfer, VaultReplacedByAnotherCopyIsLockedHere) {
  TestApp other;
  init_locked_vault(other, "the other master password");
  TestApp t;
  init_vault(t);
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"mine", "mine", "ssh", "h", 22, "u", "none"}}}).ok());

  auto r = call_in_other_copy(t, "import_vault", {{"src", vault_file(other).string()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(t.call("save_connection", {{"connection", {"late", "late", "ssh", "h", 22, "u", "password"}},
                                       {"secret", "sealed with the wrong key"}})
                .error_text(),
            "Vault is locked");
  EXPECT_EQ(t.call("save_backup", {{"connectionId", "mine"}, {"configText", "hostname x\n"}}).error_text(), "Vault is locked");
  EXPECT_EQ(t.call("list_connections").error_text(), "Vault is locked");
  EXPECT_EQ(t.call("vault_status").json(), kLocked);
  EXPECT_EQ(vault_rows(vault_file(t)), vault_rows(vault_file(other))) << "nothing written into the imported vault";

  // The status alone notices it too.
  ASSERT_TRUE(t.call("vault_unlock", {{"master", "the other master password"}}).ok());
  r = call_in_other_copy(t, "import_vault", {{"src", (vault_file(t).string() + ".bak")}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(t.call("vault_status").json(), kLocked);
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  EXPECT_EQ(t.call("list_connections").json().at(0)["id"], "mine");
}

// An unlock derives its key from what the file held when it began; an import that lands during
// the derivation replaces the file. The unlock must not then leave the vault open with a key that
// does not belong to the file.
TEST(VaultTransfer, UnlockThatAnImportOvertookLeavesTheVaultLocked) {
  TestApp other;
  init_locked_vault(other, "the other master password");
  TestApp t;
  init_locked_vault(t);
  // How long an unlock takes here: the other copy's import is let go at points spread over it.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
  auto unlock_takes = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(t.call("vault_lock").ok());
  // And how long the other copy takes from go to its answer.
  std::chrono::steady_clock::duration import_takes{};
  {
    OtherCopy importer(t, "import_vault", {{"src", vault_file(other).string()}});
    importer.wait_ready();
    auto i0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(importer.go([&] { import_takes = std::chrono::steady_clock::now() - i0; }).ok());
  }
  int overtaken = 0;
  constexpr int kRounds = 16;
  for (int round = 0; round < kRounds; ++round) {
    // Back to a vault of our own, locked.
    ASSERT_TRUE(t.call("import_vault", {{"src", (vault_file(t).string() + ".bak")}}).ok());
    ASSERT_EQ(t.call("vault_status").json(), kLocked);
    // In this copy an import waits for an unlock (one vault queue); another copy's import lands
    // whenever it lands.
    OtherCopy importer(t, "import_vault", {{"src", vault_file(other).string()}});
    importer.wait_ready();
    Outcome unlock;
    std::atomic<bool> answered{false};
    // How long before the unlock begins the import is let go (after it, when negative): spread so
    // that the import's answer falls before, during and after the unlock.
    auto lead = import_takes - (import_takes + unlock_takes) * round / kRounds;
    std::thread racer([&] {
      if (lead > lead.zero()) std::this_thread::sleep_for(lead);
      unlock = t.call("vault_unlock", {{"master", kMaster}});
      answered = true;
    });
    if (lead < lead.zero()) std::this_thread::sleep_for(-lead);
    bool import_first = false;
    auto imported = importer.go([&] { import_first = !answered; });
    racer.join();
    ASSERT_TRUE(imported.ok()) << imported.error_text();
    if (import_first && unlock.ok()) ADD_FAILURE() << "round " << round << ": the unlock answered ok for a replaced vault";
    if (import_first && !unlock.ok()) ++overtaken;
    EXPECT_EQ(t.call("vault_status").json(), kLocked) << "round " << round << ": " << unlock.error_text();
    EXPECT_EQ(t.call("save_connection", {{"connection", {"late", "late", "ssh", "h", 22, "u", "password"}},
                                         {"secret", "sealed with the wrong key"}})
                  .error_text(),
              "Vault is locked");
  }
  EXPECT_GT(overtaken, 0) << "no round had the import land during the unlock";
}

// A small file system of its own, mounted for the test and detached afterwards.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("mode=0700,size=") + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills what is left with one file.
  void fill() {
    UniqueFd fd(::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string block(4096, 'f');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    while (::write(fd.get(), block.data(), 1) > 0) {
    }
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// An import on a full disk says what failed (the disk), not that the file is no vault, and
// changes nothing: the vault opens as before, and no staged file is left behind.
TEST(VaultTransfer, ImportOnAFullDiskSaysWhatFailed) {
  TestApp source;
  init_locked_vault(source, "the other master password");
  TestApp t;
  SmallFileSystem disk(vault_file(t).parent_path(), "512k");
  ASSERT_TRUE(disk.mounted());
  init_vault(t);
  ASSERT_TRUE(t.call("vault_lock").ok());
  auto before = read_file(vault_file(t));
  std::set<std::string> files_before;
  for (const auto& e : fs::directory_iterator(vault_file(t).parent_path())) files_before.insert(e.path().filename());
  disk.fill();
  files_before.insert("filler");

  auto r = t.call("import_vault", {{"src", vault_file(source).string()}});
  EXPECT_EQ(r.error_text(), "The vault could not be imported: database or disk is full. Nothing was changed.");
  EXPECT_EQ(read_file(vault_file(t)), before);
  std::set<std::string> files_after;
  for (const auto& e : fs::directory_iterator(vault_file(t).parent_path())) files_after.insert(e.path().filename());
  EXPECT_EQ(files_after, files_before) << "no staged file is left";
  EXPECT_TRUE(t.call("vault_unlock", {{"master", kMaster}}).ok());
}

// The vault file format is pinned by a file made once by MakeGoldenFixture below; every later
// version must still open it and read these rows.
const char* kGoldenMaster = "golden master password";
fs::path golden_path() { return fs::path(VORLINDE_TEST_FIXTURES) / "vault" / "golden-vault.db"; }

TEST(VaultTransfer, OpensTheGoldenVault) {
  TestApp t;
  ASSERT_TRUE(t.call("import_vault", {{"src", golden_path().string()}}).ok());
  EXPECT_EQ(t.call("vault_unlock", {{"master", "golden master passwort"}}).error_text(),
            "decryption failed (wrong master password?)");
  ASSERT_TRUE(t.call("vault_unlock", {{"master", kGoldenMaster}}).ok());

  auto list = t.call("list_connections").json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Json{{"id", "core-sw1"}, {"name", "core switch"}, {"protocol", "ssh"}, {"host", "192.0.2.10"},
                           {"port", 22}, {"username", "netops"}, {"authKind", "key"}, {"hasSecret", true},
                           {"updatedAt", 1700000000}}));
  EXPECT_EQ(list[1]["id"], "lab-rtr");
  EXPECT_EQ(list[1]["hasSecret"], false);

  auto sw = get_connection_with_secrets(t.app().state<VaultState>(), "core-sw1");
  ASSERT_TRUE(sw.ok()) << sw.error();
  EXPECT_EQ(sw->secret, "-----BEGIN OPENSSH PRIVATE KEY-----\nnot really a key\n");
  EXPECT_EQ(sw->key_passphrase, "p\u00e4ssphrase");
  auto rtr = get_connection_with_secrets(t.app().state<VaultState>(), "lab-rtr");
  ASSERT_TRUE(rtr.ok()) << rtr.error();
  EXPECT_EQ(rtr->protocol, "telnet");
  EXPECT_EQ(rtr->port, 23);
  EXPECT_EQ(rtr->secret, std::nullopt);

  auto backups = t.call("list_backups", {{"connectionId", "core-sw1"}}).json();
  EXPECT_EQ(backups, (Json::array({{{"id", "4242"}, {"connectionId", "core-sw1"},
                                    {"configText", "hostname core-sw1\ninterface Gi0/1\n"}, {"createdAt", 1700000100}}})));
  // The file keeps its backup in clear; the unlock sealed it.
  EXPECT_TRUE(clear_piece(read_file(golden_path()), "hostname core-sw1\ninterface Gi0/1\n"));
  EXPECT_FALSE(clear_piece(read_file(vault_file(t)), "hostname core-sw1\ninterface Gi0/1\n"));
}

// Run once, with --gtest_also_run_disabled_tests, to make the golden file; then commit it.
TEST(VaultTransfer, DISABLED_MakeGoldenFixture) {
  TestApp t;
  init_vault(t, kGoldenMaster);
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"core-sw1", "core switch", "ssh", "192.0.2.10", 22, "netops", "key"}},
                                         {"secret", "-----BEGIN OPENSSH PRIVATE KEY-----\nnot really a key\n"},
                                         {"keyPassphrase", "p\u00e4ssphrase"}})
                  .ok());
  ASSERT_TRUE(t.call("save_connection", {{"connection", {"lab-rtr", "lab router", "telnet", "192.0.2.20", 23, "", "none"}}})
                  .ok());
  ASSERT_TRUE(t.call("vault_lock").ok());
  RawVault raw(vault_file(t));
  raw.exec("UPDATE connections SET updated_at = 1700000000");
  // A backup in the form that earlier builds stored: its text in clear.
  raw.exec("INSERT INTO backups (id, connection_id, config_text, created_at) "
           "VALUES ('4242', 'core-sw1', 'hostname core-sw1\ninterface Gi0/1\n', 1700000100)");
  raw.db.reset();
  fs::create_directories(golden_path().parent_path());
  fs::copy_file(vault_file(t), golden_path(), fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace vl::test
