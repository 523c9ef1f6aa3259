// The secrets a page hands to the program (a master password, a saved password, an SNMP
// community, a configuration) and the few answers that carry one back travel through the
// window's bridge sealed. The page makes an ECDH P-256 key pair of its own, whose private half
// never leaves the web process; the window answers with a public key made for that exchange, and
// both derive one AES-256-GCM key from the two. The window's private half is dropped at once and
// the derived key is kept in locked memory left out of core dumps. Everything the bridge and
// WebKit copy inside this process is then ciphertext; when the vault is locked or the page goes,
// the derived key is wiped, and what is left of those copies can no longer be opened.
#pragma once

#include "lib/json.hpp"
#include "vault/vault_state.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::shell {

// The commands whose arguments carry secrets, and those fields.
struct SealedCommand {
  std::string_view command;
  std::vector<std::string_view> fields;
};
const std::vector<SealedCommand>& sealed_arguments();
// Commands whose answer carries a secret: it goes to the page sealed.
const std::vector<std::string_view>& sealed_answers();
// The fields of `command` that must arrive sealed; nullptr when it has none.
const std::vector<std::string_view>* sealed_fields_of(std::string_view command);
bool answer_is_sealed(std::string_view command);
// Both tables as JSON for the bridge script: {"args": {cmd: [fields]}, "answers": [cmd],
// "retired": kRetiredSeal}.
std::string sealed_table_json();

// What a sealed value binds to: the call and the command, and for an argument its field, so that
// no ciphertext can be moved to another call, command or field.
std::string argument_aad(std::string_view id, std::string_view command, std::string_view field);
std::string answer_aad(std::string_view id, std::string_view command);

// The error a call gets when its seal is not the window's current one (made before a lock or by
// a page before a reload): the bridge makes a new exchange and sends the call once more.
inline constexpr std::string_view kRetiredSeal = "The call was sealed with a key the window no longer has";

class CallSeal {
 public:
  struct Exchange {
    std::uint64_t epoch = 0;
    std::string shell_key;  // Base64 of the window's uncompressed P-256 point
  };
  enum class Opened { ok, retired, refused };

  // Takes the page's public key (Base64 of its 65-byte uncompressed P-256 point), wipes the key of
  // any exchange before, and keeps the one derived for this page under a new epoch.
  std::optional<Exchange> exchange(std::string_view page_key_b64, std::string* error);

  // Opens `ct_b64` (ciphertext and tag) sealed under `epoch` with `iv_b64` into `out`, on the heap,
  // for the caller to wipe. `retired` when the epoch is not the current one (or there is none).
  Opened open(std::uint64_t epoch, std::string_view iv_b64, std::string_view ct_b64, std::string_view aad,
              std::string& out) const;

  // Seals a text with the key of `epoch`, the one current when the call it answers arrived:
  // {"e": epoch, "iv": ..., "ct": ...}. nullopt when that key is no longer the current one (it was
  // retired meanwhile, whether or not the page has agreed a new one since): an answer is never
  // sealed under a key agreed after its call.
  std::optional<Json> seal(std::string_view plain, std::string_view aad, std::uint64_t epoch) const;

  // The current epoch, if a key is kept.
  std::optional<std::uint64_t> epoch() const;

  // Wipes the key; every value sealed so far can no longer be opened here.
  void retire();
  // Follows the vault's lock count: a key agreed before the vault was locked, whichever way (an
  // import, a restore, or the vault locking itself), is wiped at its next use, as by retire().
  void follow_locks(const std::atomic<std::uint64_t>* locks);
  // Wipes the key for a lock the window has just been asked for, which the vault makes later on
  // another thread: a key the page agrees in between belongs after that lock and outlives it.
  // lock_settled() is called when the call has ended, whether or not it locked; a key agreed
  // while a lock that then never came was awaited is wiped, as the count can no longer tell.
  void retire_before_lock();
  void lock_settled();

 private:
  // Whether a key is kept that was agreed since the vault's last lock; the caller holds mu_.
  bool has_current_key() const;

  mutable std::mutex mu_;
  mutable std::optional<SecureKey> key_;
  std::uint64_t epoch_ = 0;
  const std::atomic<std::uint64_t>* locks_ = nullptr;
  std::uint64_t locks_seen_ = 0;
  std::uint64_t locks_awaited_ = 0;  // the count once the locks asked for are done
  unsigned locks_pending_ = 0;
};

// Opens the sealed secrets of a call into its arguments `payload`, from where the command takes and
// wipes them. `envelope` is the bridge's message: "seal" names the epoch it was sealed under and
// "sealed" holds {field: {"iv", "ct"}}. A secret field in the clear is refused, and so is a call
// of a command with sealed fields or a sealed answer whose epoch is not the current one
// (kRetiredSeal), a field that does not go sealed, and a ciphertext that does not open; what was
// opened before the refusal is wiped. nullopt when the call may go on.
std::optional<std::string> open_sealed_arguments(const CallSeal& seal, const std::string& cmd, const std::string& id,
                                                 const Json& envelope, Json& payload);

// Every text in a value, overwritten with zeros.
void wipe_strings(Json& j) noexcept;

// The JSON text of an answer that carries a secret, written once into a buffer of its final size.
// A text that grows as it is written leaves the part written so far behind in each buffer it
// outgrows, and the writer's own scratch buffer holds pieces of it: both are avoided or wiped here.
std::string secret_json_text(const Json& value);

// Derives the 32-byte AES key both sides use from the raw ECDH secret (HKDF-SHA-256, info
// "vorlinde bridge seal", no salt). Exposed for the tests that play the page.
bool derive_seal_key(const std::uint8_t* shared, std::size_t size, VaultKey& out);

}  // namespace vl::shell
