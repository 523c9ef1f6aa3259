// Copying the vault file out, and bringing a vault file in in its place.
#include "lib/command.hpp"
#include "vault/queue.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vl {

namespace {

using namespace vl::vault;
namespace fs = std::filesystem;

constexpr const char* kExportName = "network-kvel-vault.db";

bool file_present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The path's components without empty and "." ones; nothing is resolved on disk.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    auto s = c.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

bool is_vault_itself(const fs::path& dest, const fs::path& vault) {
  if (components(dest) == components(vault)) return true;
  // Other spellings of the same file (relative forms, links): copying it onto itself would
  // truncate the vault.
  std::error_code ec;
  return fs::equivalent(dest, vault, ec);
}

// A file of our own (mode 0600) beside `final`, removed when dropped unless it was moved into place.
class FileBeside {
 public:
  explicit FileBeside(const fs::path& final) {
    std::string name = final.string() + ".XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0)
      throw CommandError("Could not create a file in " + final.parent_path().string() + ": " +
                         std::error_code(errno, std::generic_category()).message());
    ::close(fd);
    path_ = name;
  }
  ~FileBeside() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;
  const fs::path& path() const { return path_; }
  // Puts the file in place of `final` in one step.
  void move_to(const fs::path& final) {
    std::error_code ec;
    fs::rename(path_, final, ec);
    if (ec) throw CommandError(ec.message());
    path_.clear();
  }

 private:
  fs::path path_;
};

// Writes the database open on `src` into the empty file `dest` through SQLite, in one read
// transaction of the source: the copy is one moment of it, whatever other connections (of this
// process or another) write meanwhile. Only live rows are written, none of the pages that deleted
// rows left behind.
void copy_database(sqlite3* src, const fs::path& dest) {
  Statement st(src, "VACUUM main INTO ?1");
  st.bind(1, dest.string());
  st.run();
}

fs::path export_source(App& app) {
  auto path = vault_db_path(app);
  if (!file_present(path)) throw CommandError("No vault to export yet");
  return path;
}

void export_to(const fs::path& vault, const fs::path& dest) {
  if (is_vault_itself(dest, vault)) throw CommandError("Export destination is the vault itself");
  VaultDb db = open_read_only(vault);
  if (!db) throw CommandError("No vault to export yet");
  // Written beside the destination and renamed over it: a failed export leaves no half file.
  FileBeside out(dest);
  copy_database(db.get(), out.path());
  out.move_to(dest);
}

constexpr const char* kNotAVault = "Not a Vorlinde vault file";

// A failure while the file to import was copied and checked: a file that is no vault (or not a
// sound one) is told as such; anything else (a full disk, a read error) is said as it is.
[[noreturn]] void staging_failed(const CommandError& e) {
  if (dynamic_cast<const VaultBusy*>(&e)) throw VaultBusy();
  auto* db = dynamic_cast<const DbError*>(&e);
  if (!db) throw CommandError(kNotAVault);  // a missing row, a value of the wrong type
  {
    switch (db->code()) {
      case SQLITE_NOTADB:
      case SQLITE_CORRUPT:
      case SQLITE_FORMAT:
      case SQLITE_SCHEMA:
      case SQLITE_ERROR:
      case SQLITE_MISMATCH:
      case SQLITE_CONSTRAINT:
        throw CommandError(kNotAVault);
      default:
        break;
    }
  }
  throw CommandError(std::string("The vault could not be imported: ") + e.what() + ". Nothing was changed.");
}

// One moment of the file to import, copied into `staged` and checked there: what is checked is
// what is brought in, whatever writes the source file meanwhile. Older vaults gain the newer
// columns in the copy.
void stage_vault_file(const fs::path& src, const fs::path& staged) {
  if (!file_present(src)) throw CommandError("File not found");
  {
    VaultDb db = open_read_only(src);
    if (!db) throw CommandError(kNotAVault);
    try {
      copy_database(db.get(), staged);
    } catch (const CommandError& e) {
      staging_failed(e);
    }
  }
  VaultDb db = open_for_use(staged);
  try {
    for (auto key : {"salt", "verifier_nonce", "verifier_ct"})
      if (!get_meta(db.get(), key)) throw CommandError(kNotAVault);
    if (structural_damage(db.get())) throw CommandError(kNotAVault);
    open_schema(db.get());
  } catch (const CommandError& e) {
    staging_failed(e);
  }
}

void attach(sqlite3* db, const fs::path& file, std::string_view as) {
  Statement st(db, "ATTACH DATABASE ?1 AS " + std::string(as));
  st.bind(1, file.string());
  st.run();
}

void copy_rows(sqlite3* db, std::string_view from, std::string_view to) {
  static constexpr std::pair<std::string_view, std::string_view> kTables[] = {
      {"meta", "key, value"},
      {"connections",
       "id, name, protocol, host, port, username, auth_kind, secret_nonce, secret_ct, key_pass_nonce, key_pass_ct, "
       "updated_at, record_nonce, record_tag"},
      {"backups", "id, connection_id, config_text, created_at, config_nonce, config_ct"},
  };
  for (auto [table, columns] : kTables)
    exec(db, "INSERT INTO " + std::string(to) + "." + std::string(table) + " (" + std::string(columns) + ") SELECT " +
                 std::string(columns) + " FROM " + std::string(from) + "." + std::string(table));
}

// Whether SQLite can read the file and finds it sound (a vault that is not a database, or a damaged
// one, is set aside whole: its rows cannot be copied reliably).
bool sound_database(sqlite3* db) {
  try {
    return !structural_damage(db);
  } catch (const VaultBusy&) {
    throw;
  } catch (const CommandError&) {
    return false;
  }
}

void import_once(App& app, VaultState& state, const fs::path& src) {
  auto vault = vault_db_path(app);
  auto backup = vault;
  backup.replace_extension("db.bak");
  // Staged first: the source may be the vault itself or the file that setting it aside replaces.
  FileBeside staged(vault);
  stage_vault_file(src, staged.path());

  std::lock_guard lock(state.mu);
  state.lock_vault();  // connection closed, key wiped: the new file needs its own password
  bool stray = holds_one_stray_byte(vault);
  VaultDb db = stray ? VaultDb(nullptr) : open_for_use(vault);
  if (stray || !sound_database(db.get())) {
    db.reset();
    std::error_code ec;
    fs::rename(vault, backup, ec);
    if (ec) throw CommandError(ec.message());
    staged.move_to(vault);
    ::chmod(vault.c_str(), 0600);
    return;
  }
  // The vault may be in use by another copy of the program: its content is replaced in one write
  // transaction, in which the old content is also copied aside, so that every user of the file
  // sees either the old vault or the new one, and the one set aside is exactly the one replaced.
  exec(db.get(), "PRAGMA secure_delete = ON");  // the old vault's pages are overwritten, not left free
  FileBeside aside(backup);
  attach(db.get(), staged.path(), "incoming");
  attach(db.get(), aside.path(), "aside");
  bool held;
  {
    WriteTransaction tx(db.get());
    held = Statement(db.get(), "SELECT 1 FROM main.sqlite_master").step();
    if (held) {
      open_schema(db.get(), "main");
      open_schema(db.get(), "aside");
      copy_rows(db.get(), "main", "aside");
    }
    for (auto table : {"meta", "connections", "backups"}) exec(db.get(), std::string("DROP TABLE IF EXISTS main.") + table);
    open_schema(db.get(), "main");
    try {
      copy_rows(db.get(), "incoming", "main");
    } catch (const CommandError& e) {
      staging_failed(e);
    }
    tx.commit();
  }
  db.reset();
  if (held) aside.move_to(backup);
}

// A busy vault (another window writing it) is waited for, the state's lock let go meanwhile.
void import_from(App& app, VaultState& state, const fs::path& src) {
  patiently([&] { import_once(app, state, src); });
}

fs::path backup_path(App& app) {
  auto backup = vault_db_path(app);
  backup.replace_extension("db.bak");
  return backup;
}

}  // namespace

// The commands run in the vault's queue, off the dispatcher's thread: the file may be busy.
VL_COMMAND_ASYNC(export_vault) {
  auto& app = inv.app();
  fs::path dest = inv.text("dest", TextUse::Path);
  co_return co_await in_vault_queue(app, inv.state<VaultState>(), [&] {
    patiently([&] { export_to(export_source(app), dest); });
    return ok();
  });
}

VL_COMMAND_ASYNC(import_vault) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  fs::path src = inv.text("src", TextUse::Path);
  co_return co_await in_vault_queue(app, state, [&] {
    import_from(app, state, src);
    return ok();
  });
}

// Brings back the vault that the last import set aside (for a damaged vault: the vault before it);
// the vault it replaces is set aside in its place, so nothing is lost.
VL_COMMAND_ASYNC(vault_restore) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  co_return co_await in_vault_queue(app, state, [&] {
    auto backup = backup_path(app);
    if (!file_present(backup)) throw CommandError("There is no earlier vault to restore");
    import_from(app, state, backup);
    return ok();
  });
}

// The dialogs wait for the user on the blocking pool, holding no lock meanwhile.
VL_COMMAND_ASYNC(vault_export_dialog) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  auto vault = export_source(app);
  auto dest = co_await on_blocking_pool(app, [&app] { return app.shell().save_dialog(kExportName, {}); });
  if (!dest) co_return ok(false);
  co_return co_await in_vault_queue(app, state, [&] {
    patiently([&] { export_to(vault, *dest); });
    return ok(true);
  });
}

VL_COMMAND_ASYNC(vault_import_dialog) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  auto src = co_await on_blocking_pool(app, [&app] { return app.shell().open_dialog({}); });
  if (!src) co_return ok(false);
  co_return co_await in_vault_queue(app, state, [&] {
    import_from(app, state, *src);
    return ok(true);
  });
}

}  // namespace vl
