// Copying the vault file out, and bringing a vault file in in its place.
#include "lib/command.hpp"
#include "vault/store.hpp"
#include "vault/vault.hpp"

#include <sys/stat.h>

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

void copy_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw CommandError(ec.message());
}

fs::path export_source(App& app) {
  auto path = vault_db_path(app);
  if (!file_present(path)) throw CommandError("No vault to export yet");
  return path;
}

void export_to(VaultState& state, const fs::path& vault, const fs::path& dest) {
  if (is_vault_itself(dest, vault)) throw CommandError("Export destination is the vault itself");
  // Under the lock no vault statement runs, so the file is complete by itself.
  std::lock_guard lock(state.mu);
  copy_over(vault, dest);
}

// Nothing, or why the file is not a vault.
void validate_vault_file(const fs::path& src) {
  if (!file_present(src)) throw CommandError("File not found");
  VaultDb db = open_read_only(src);
  if (!db) throw CommandError("Not a Vorlinde vault file");
  try {
    for (auto key : {"salt", "verifier_nonce", "verifier_ct"})
      if (!get_meta(db.get(), key)) throw CommandError("Not a Vorlinde vault file");
  } catch (const CommandError&) {
    throw CommandError("Not a Vorlinde vault file");
  }
}

void import_from(App& app, VaultState& state, const fs::path& src) {
  validate_vault_file(src);
  auto vault = vault_db_path(app);
  std::lock_guard lock(state.mu);
  state.unlocked.reset();  // connection closed, key wiped: the new file needs its own password
  auto backup = vault;
  backup.replace_extension("db.bak");
  // The source may be the very file that setting the old vault aside overwrites (restoring the
  // previous vault from vault.db.bak) or the vault itself: read it into a file of our own first.
  std::error_code ec;
  bool staged = fs::equivalent(src, backup, ec) || fs::equivalent(src, vault, ec);
  fs::path from = src;
  if (staged) {
    from = vault;
    from.replace_extension("db.import");
    copy_over(src, from);
  }
  struct Unstage {
    const fs::path* p;
    ~Unstage() {
      std::error_code ec;
      if (p) fs::remove(*p, ec);
    }
  } unstage{staged ? &from : nullptr};
  if (file_present(vault)) {
    copy_over(vault, backup);
    try {
      copy_over(from, vault);
    } catch (const CommandError&) {
      fs::copy_file(backup, vault, fs::copy_options::overwrite_existing, ec);
      ::chmod(vault.c_str(), 0600);
      throw;
    }
  } else {
    copy_over(from, vault);
  }
  ::chmod(vault.c_str(), 0600);
}

}  // namespace

VL_COMMAND_SYNC(export_vault) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  fs::path dest = inv.text("dest", TextUse::Path);
  export_to(state, export_source(app), dest);
  return ok();
}

VL_COMMAND_SYNC(import_vault) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  fs::path src = inv.text("src", TextUse::Path);
  import_from(app, state, src);
  return ok();
}

// The dialogs wait for the user on the blocking pool, holding no lock meanwhile.
VL_COMMAND_ASYNC(vault_export_dialog) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  auto vault = export_source(app);
  auto dest = co_await on_blocking_pool(app, [&app] { return app.shell().save_dialog(kExportName, {}); });
  if (!dest) co_return ok(false);
  export_to(state, vault, *dest);
  co_return ok(true);
}

VL_COMMAND_ASYNC(vault_import_dialog) {
  auto& app = inv.app();
  auto& state = inv.state<VaultState>();
  auto src = co_await on_blocking_pool(app, [&app] { return app.shell().open_dialog({}); });
  if (!src) co_return ok(false);
  import_from(app, state, *src);
  co_return ok(true);
}

}  // namespace vl
