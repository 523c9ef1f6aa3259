// What other modules use of the vault: a saved connection loaded with its opened secrets.
#pragma once

#include "vault/vault_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vl {

// Makes the process non-dumpable: no core file is written for it, and processes of the same user
// can neither attach to it nor read its memory through /proc (the vault's key and opened secrets
// live there while it is unlocked). Called first thing at start.
void forbid_memory_dumps() noexcept;

// Overwrites a text's whole buffer with zeros and empties it.
void wipe_text(std::string& s) noexcept;

// Wipes a text (or an optional one) when the scope ends, whichever way it ends.
struct WipeOnExit {
  std::string* text = nullptr;
  std::optional<std::string>* maybe = nullptr;
  explicit WipeOnExit(std::string& s) : text(&s) {}
  explicit WipeOnExit(std::optional<std::string>& s) : maybe(&s) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    if (text) wipe_text(*text);
    if (maybe && *maybe) wipe_text(**maybe);
  }
};

// A value, or one error text for the user.
template <class T>
class VaultResult {
 public:
  VaultResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  static VaultResult failure(std::string text) { return VaultResult(std::in_place_index<1>, std::move(text)); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, class U>
  VaultResult(std::in_place_index_t<I> i, U&& u) : v_(i, std::forward<U>(u)) {}
  std::variant<T, std::string> v_;
};

// A saved connection with its secrets opened. Not sent to the interface. The two secrets are
// overwritten with zeros when the record is dropped (copies wipe their own buffers too).
struct SavedConnection {
  std::string protocol;                       // "ssh" or "telnet" as the interface saved it
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string auth_kind;                      // "none", "password" or "key"
  std::optional<std::string> secret;          // password or private-key text
  std::optional<std::string> key_passphrase;  // passphrase of the private key

  SavedConnection() = default;
  SavedConnection(const SavedConnection&) = default;
  SavedConnection(SavedConnection&&) = default;
  SavedConnection& operator=(const SavedConnection&) = default;
  SavedConnection& operator=(SavedConnection&&) = default;
  ~SavedConnection();
};

// Loads the saved connection `id` with its secret and key passphrase opened. Holds the vault's
// lock only while it runs. Errors: "Vault is locked", "Connection not found", kRecordChanged (a
// row whose fields or sealed values were changed outside the program, or are damaged: nothing of
// it may be used), the busy sentence, or the database's own description of a failure.
inline constexpr const char* kRecordChanged =
    "This saved connection was changed outside Vorlinde or is damaged, so it was not used. "
    "Check its details and save it again with its password.";
// Without `wait_for_busy_file`, a file that another copy of the program holds is answered at
// once with the busy text instead of being waited for (a caller on the dispatcher thread).
VaultResult<SavedConnection> get_connection_with_secrets(VaultState& state, const std::string& id,
                                                         bool wait_for_busy_file = true);

}  // namespace vl
