// The credential vault's managed state: empty (locked) until the master password opens it.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vl {

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
// One open connection to a vault database file.
using VaultDb = std::unique_ptr<sqlite3, SqliteCloser>;

using VaultKey = std::array<std::uint8_t, 32>;

// The open vault: its 32-byte key and the connection that vault_init or vault_unlock opened.
// Dropping it closes the connection and overwrites the key with zeros.
struct UnlockedVault {
  VaultKey key{};
  VaultDb conn;

  UnlockedVault(const VaultKey& k, VaultDb c) : key(k), conn(std::move(c)) {}
  UnlockedVault(UnlockedVault&&) = default;
  UnlockedVault& operator=(UnlockedVault&&) = default;
  UnlockedVault(const UnlockedVault&) = delete;
  UnlockedVault& operator=(const UnlockedVault&) = delete;
  ~UnlockedVault();
};

// The connection is used, and the key read, only while `mu` is held.
struct VaultState {
  std::mutex mu;
  std::optional<UnlockedVault> unlocked;
};

}  // namespace vl
