// The credential vault's managed state: empty (locked) until the master password opens it.
#pragma once
#include <atomic>

#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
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

// A key kept in a page of its own that is locked in memory (never swapped out) and left out of
// core dumps; overwritten with zeros and unmapped when dropped.
class SecureKey {
 public:
  explicit SecureKey(const VaultKey& k);
  SecureKey(SecureKey&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  SecureKey& operator=(SecureKey&& o) noexcept;
  SecureKey(const SecureKey&) = delete;
  SecureKey& operator=(const SecureKey&) = delete;
  ~SecureKey() { release(); }
  operator const VaultKey&() const { return *p_; }

 private:
  void release() noexcept;
  VaultKey* p_;
};

// The open vault: its 32-byte key and the connection that vault_init or vault_unlock opened.
// Dropping it closes the connection and overwrites the key with zeros.
struct UnlockedVault {
  SecureKey key;
  VaultDb conn;

  UnlockedVault(const VaultKey& k, VaultDb c) : key(k), conn(std::move(c)) {}
  UnlockedVault(UnlockedVault&&) = default;
  UnlockedVault& operator=(UnlockedVault&&) = default;
  UnlockedVault(const UnlockedVault&) = delete;
  UnlockedVault& operator=(const UnlockedVault&) = delete;
};

// The connection is used, and the key read, only while `mu` is held. `mu` is held only for short
// steps: waiting for a file that another copy of the program is writing happens outside it.
struct VaultState {
  std::mutex mu;
  std::optional<UnlockedVault> unlocked;
  // How many times the vault was locked, whichever way: by the user, by an import or a restore,
  // or by itself when another copy replaced the file. What is kept only while the vault stays
  // open (the window's seal) watches it.
  std::atomic<std::uint64_t> locks{0};
  // Locks the vault: the connection closes and the key is wiped. The caller holds `mu`.
  void lock_vault() {
    unlocked.reset();
    locks.fetch_add(1);
  }

  // The vault commands that work on the file run one at a time in this order on the blocking
  // pool, off the dispatcher's thread: a file that another copy keeps busy delays them, and
  // nothing else. Made on first use.
  std::once_flag queue_once;
  std::optional<asio::strand<asio::thread_pool::executor_type>> queue;
};

}  // namespace vl
