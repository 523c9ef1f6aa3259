// Helpers of the vault tests: direct access to a vault file and a shell whose dialogs answer
// with prepared paths.
#pragma once

#include "support/test_app.hpp"
#include "vault/store.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <string>

namespace vl::test {

inline constexpr const char* kMaster = "correct horse battery";

inline std::filesystem::path vault_file(TestApp& t) { return t.data_dir() / "data" / "vault.db"; }

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A second connection to a vault file, for setting up and inspecting rows behind the commands.
struct RawVault {
  // Waits for the file as SQLite does by default for another program (the program's own
  // connections never wait inside SQLite).
  explicit RawVault(const std::filesystem::path& p) : db(vault::open_for_use(p)) {
    sqlite3_busy_timeout(db.get(), vault::kBusyTimeoutMs);
  }
  void exec(const std::string& sql) { vault::exec(db.get(), sql); }
  void set_text(const std::string& key, const std::string& value) {
    vault::Statement st(db.get(), "INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)");
    st.bind(1, key).bind(2, value);
    st.run();
  }
  void set_blob(const std::string& key, const std::vector<std::uint8_t>& value) {
    vault::Statement st(db.get(), "INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)");
    st.bind(1, key).bind_blob(2, value);
    st.run();
  }
  std::optional<std::string> meta_text(const std::string& key) {
    auto v = vault::get_meta(db.get(), key);
    if (!v) return std::nullopt;
    return std::string(v->begin(), v->end());
  }
  VaultDb db;
};

// The first piece of `text` (16 bytes, or all of a shorter text) that occurs in `bytes`, or nothing.
inline std::optional<std::string> clear_piece(const std::string& bytes, const std::string& text) {
  const std::size_t piece = std::min<std::size_t>(16, text.size());
  std::set<std::string_view> in_bytes;
  for (std::size_t i = 0; i + piece <= bytes.size(); ++i) in_bytes.insert(std::string_view(bytes).substr(i, piece));
  for (std::size_t i = 0; i + piece <= text.size(); ++i)
    if (in_bytes.count(std::string_view(text).substr(i, piece))) return text.substr(i, piece);
  return std::nullopt;
}

// Creates a vault through the command and leaves it unlocked.
inline void init_vault(TestApp& t, const std::string& master = kMaster) {
  auto r = t.call("vault_init", {{"master", master}});
  if (!r.ok()) throw std::runtime_error("vault_init: " + r.error_text());
}

class FakeDialogs : public HeadlessShell {
 public:
  std::optional<std::filesystem::path> save_answer, open_answer;
  std::atomic<int> saves{0}, opens{0};
  std::string suggested;

  std::optional<std::filesystem::path> save_dialog(const std::string& name, const std::vector<FileFilter>&) override {
    ++saves;
    suggested = name;
    return save_answer;
  }
  std::optional<std::filesystem::path> open_dialog(const std::vector<FileFilter>&) override {
    ++opens;
    return open_answer;
  }
};

}  // namespace vl::test
