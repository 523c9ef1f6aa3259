#include "shell/call_seal.hpp"

#include "lib/outcome.hpp"
#include "vault/store.hpp"
#include "updater/minisign.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>

namespace vl::shell {

namespace {

constexpr std::size_t kPointLen = 65;  // 0x04, X, Y
constexpr std::size_t kIvLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::string_view kInfo = "vorlinde bridge seal";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Pkey peer_key(const std::string& point) {
  if (point.size() != kPointLen || point[0] != 0x04) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* out = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return Pkey(out);
}

}  // namespace

const std::vector<SealedCommand>& sealed_arguments() {
  static const std::vector<SealedCommand> table = {
      {"vault_init", {"master"}},
      {"vault_unlock", {"master"}},
      {"save_connection", {"secret", "keyPassphrase"}},
      {"save_backup", {"configText"}},
      {"snmp_get", {"community"}},
      {"snmp_walk", {"community"}},
  };
  return table;
}

const std::vector<std::string_view>& sealed_answers() {
  // The configurations of a device, and a new private key.
  static const std::vector<std::string_view> table = {"list_backups", "run_ssh_backup", "generate_ssh_key"};
  return table;
}

const std::vector<std::string_view>* sealed_fields_of(std::string_view command) {
  for (const auto& c : sealed_arguments())
    if (c.command == command) return &c.fields;
  return nullptr;
}

bool answer_is_sealed(std::string_view command) {
  for (auto c : sealed_answers())
    if (c == command) return true;
  return false;
}

std::string sealed_table_json() {
  Json args = Json::object();
  for (const auto& c : sealed_arguments()) {
    Json fields = Json::array();
    for (auto f : c.fields) fields.push_back(std::string(f));
    args[std::string(c.command)] = std::move(fields);
  }
  Json answers = Json::array();
  for (auto c : sealed_answers()) answers.push_back(std::string(c));
  return Json{{"args", std::move(args)}, {"answers", std::move(answers)}, {"retired", std::string(kRetiredSeal)}}.dump();
}

std::string argument_aad(std::string_view id, std::string_view command, std::string_view field) {
  return "arg\n" + std::string(id) + "\n" + std::string(command) + "\n" + std::string(field);
}

std::string answer_aad(std::string_view id, std::string_view command) {
  return "answer\n" + std::string(id) + "\n" + std::string(command);
}

bool derive_seal_key(const std::uint8_t* shared, std::size_t size, VaultKey& out) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::size_t len = out.size();
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), shared, static_cast<int>(size)) == 1 &&
         EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kInfo.data()),
                                     static_cast<int>(kInfo.size())) == 1 &&
         EVP_PKEY_derive(ctx.get(), out.data(), &len) == 1 && len == out.size();
}

std::optional<CallSeal::Exchange> CallSeal::exchange(std::string_view page_key_b64, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<Exchange> {
    if (error) *error = why;
    return std::nullopt;
  };
  auto point = base64_decode_strict(page_key_b64);
  Pkey peer = point ? peer_key(*point) : nullptr;
  if (!peer) return fail("the page's key is not a P-256 public key");
  // The window's half lives for this exchange only; OpenSSL clears its private part when freed.
  Pkey own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!own) return fail("no key could be made");
  unsigned char pub[kPointLen];
  std::size_t pub_len = 0;
  if (EVP_PKEY_get_octet_string_param(own.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pub_len) != 1 ||
      pub_len != kPointLen)
    return fail("no key could be made");
  PkeyCtx derive(EVP_PKEY_CTX_new(own.get(), nullptr));
  std::uint8_t shared[32];
  std::size_t shared_len = sizeof shared;
  VaultKey key{};
  bool ok = derive && EVP_PKEY_derive_init(derive.get()) == 1 &&
            EVP_PKEY_derive_set_peer_ex(derive.get(), peer.get(), 1) == 1 &&
            EVP_PKEY_derive(derive.get(), shared, &shared_len) == 1 && shared_len == sizeof shared &&
            derive_seal_key(shared, shared_len, key);
  OPENSSL_cleanse(shared, sizeof shared);
  derive.reset();
  own.reset();
  if (!ok) {
    OPENSSL_cleanse(key.data(), key.size());
    return fail("the page's key is not a P-256 public key");
  }
  Exchange out;
  out.shell_key = base64_encode(std::string_view(reinterpret_cast<const char*>(pub), pub_len));
  {
    std::lock_guard lock(mu_);
    key_.reset();
    key_.emplace(key);
    out.epoch = ++epoch_;
    if (locks_) locks_seen_ = std::max(locks_->load(), locks_pending_ ? locks_awaited_ : 0);
  }
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

namespace {
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

// The cipher is the vault's own (AES-256-GCM, a 12-byte nonce, the tag after the text).
CallSeal::Opened CallSeal::open(std::uint64_t epoch, std::string_view iv_b64, std::string_view ct_b64,
                                std::string_view aad, std::string& out) const {
  out.clear();
  auto iv = base64_decode_strict(iv_b64);
  auto ct = base64_decode_strict(ct_b64);
  if (!iv || !ct || iv->size() != kIvLen || ct->size() < kTagLen) return Opened::refused;
  std::size_t len = ct->size() - kTagLen;
  // On the heap even when short, and sized once: no copy of the opened text is left behind.
  out.reserve(std::max<std::size_t>(len, 32));
  std::lock_guard lock(mu_);
  if (!has_current_key() || epoch != epoch_) return Opened::retired;
  try {
    vault::SecretBytes plain = vault::decrypt(*key_, bytes_of(*iv), bytes_of(*ct), bytes_of(aad));  // wiped as it goes
    out.assign(reinterpret_cast<const char*>(plain.bytes().data()), plain.bytes().size());
  } catch (const CommandError&) {
    return Opened::refused;
  }
  return Opened::ok;
}

std::optional<Json> CallSeal::seal(std::string_view plain, std::string_view aad, std::uint64_t epoch) const {
  vault::Sealed sealed;
  {
    std::lock_guard lock(mu_);
    if (!has_current_key() || epoch != epoch_) return std::nullopt;
    try {
      sealed = vault::encrypt(*key_, bytes_of(plain), bytes_of(aad));
    } catch (const CommandError&) {
      return std::nullopt;
    }
  }
  auto text = [](const std::vector<std::uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  Json j = Json::object();
  j["e"] = epoch;
  j["iv"] = base64_encode(text(sealed.nonce));
  j["ct"] = base64_encode(text(sealed.ct));
  return j;
}

std::optional<std::uint64_t> CallSeal::epoch() const {
  std::lock_guard lock(mu_);
  if (!has_current_key()) return std::nullopt;
  return epoch_;
}

void CallSeal::retire() {
  std::lock_guard lock(mu_);
  key_.reset();
}

void CallSeal::retire_before_lock() {
  std::lock_guard lock(mu_);
  key_.reset();
  if (!locks_) return;
  locks_awaited_ = std::max(locks_awaited_, locks_->load()) + 1;
  ++locks_pending_;
}

void CallSeal::lock_settled() {
  std::lock_guard lock(mu_);
  if (!locks_ || locks_pending_ == 0 || --locks_pending_ > 0) return;
  if (locks_->load() < locks_awaited_) key_.reset();
  locks_awaited_ = 0;
}

void CallSeal::follow_locks(const std::atomic<std::uint64_t>* locks) {
  std::lock_guard lock(mu_);
  locks_ = locks;
  if (locks_) locks_seen_ = locks_->load();
}

bool CallSeal::has_current_key() const {
  if (key_ && locks_ && locks_->load() > locks_seen_) key_.reset();
  return key_.has_value();
}

void wipe_strings(Json& j) noexcept {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
  } else if (j.is_structured()) {
    for (auto& item : j) wipe_strings(item);
  }
}

namespace {

// Counts what a serializer writes, and keeps none of it.
class CountingOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++size; }
  void write_characters(const char*, std::size_t n) override { size += n; }
  std::size_t size = 0;
};

// Writes `value` to `out` with a serializer whose scratch buffer is wiped once it is done.
void serialize_then_wipe(const Json& value, nlohmann::detail::output_adapter_t<char> out) {
  using Serializer = nlohmann::detail::serializer<Json>;
  alignas(Serializer) unsigned char room[sizeof(Serializer)];
  auto* s = new (room) Serializer(std::move(out), ' ', Json::error_handler_t::replace);
  try {
    s->dump(value, false, false, 0);
  } catch (...) {
    s->~Serializer();
    OPENSSL_cleanse(room, sizeof room);
    throw;
  }
  s->~Serializer();
  OPENSSL_cleanse(room, sizeof room);
}

}  // namespace

std::string secret_json_text(const Json& value) {
  auto counter = std::make_shared<CountingOutput>();
  serialize_then_wipe(value, counter);
  std::string out;
  // On the heap even when short: a string's inline buffer is copied when it is moved.
  out.reserve(std::max<std::size_t>(counter->size, 32));
  serialize_then_wipe(value, nlohmann::detail::output_adapter<char, std::string>(out));
  return out;
}

// The secrets of a call arrive sealed (see shell/call_seal.hpp): each is opened into the request's
// arguments, from where the command takes and wipes it. A secret in the clear is refused, and so
// is a call sealed under a key the window no longer has (the bridge then makes a new seal and
// sends the call again) or one whose ciphertext does not open. A call whose answer goes sealed
// must name the current seal too.
std::optional<std::string> open_sealed_arguments(const CallSeal& seal, const std::string& cmd, const std::string& id,
                                                 const Json& envelope, Json& payload) {
  const auto* fields = sealed_fields_of(cmd);
  const Json* sealed = envelope.contains("sealed") ? &envelope["sealed"] : nullptr;
  if (!fields && !answer_is_sealed(cmd)) {
    if (sealed) return std::string("this command takes no sealed arguments");
    return std::nullopt;
  }
  if (!payload.is_object()) return std::nullopt;  // the command itself tells what is wrong
  for (auto f : fields ? *fields : std::vector<std::string_view>{})
    if (auto it = payload.find(std::string(f)); it != payload.end() && it->is_string())
      return "the argument `" + std::string(f) + "` must be sealed";
  const Json& epoch = envelope.contains("seal") ? envelope["seal"] : Json();
  auto current = seal.epoch();
  if (!epoch.is_number_unsigned() || !current || epoch.get<std::uint64_t>() != *current)
    return std::string(kRetiredSeal);
  if (!sealed) return std::nullopt;
  if (!sealed->is_object()) return std::string("malformed request");
  // A call refused half-way drops the secrets opened so far: they are wiped first.
  std::vector<std::string> opened_fields;
  struct WipeOnRefusal {
    Json& payload;
    std::vector<std::string>& names;
    bool refused = true;
    ~WipeOnRefusal() {
      if (!refused) return;
      for (const auto& n : names)
        if (auto it = payload.find(n); it != payload.end()) wipe_strings(*it);
    }
  } guard{payload, opened_fields};
  // Room for every opened field first: an object that grows copies what it holds (the fields
  // opened before) and gives the old copies back unwiped.
  payload.get_ref<Json::object_t&>().reserve(payload.size() + sealed->size());
  for (const auto& [name, value] : sealed->items()) {
    bool known = false;
    for (auto f : fields ? *fields : std::vector<std::string_view>{}) known = known || f == name;
    if (!known) return "the argument `" + name + "` is not one that goes sealed";
    if (!value.is_object() || !value.contains("iv") || !value["iv"].is_string() || !value.contains("ct") ||
        !value["ct"].is_string())
      return std::string("malformed request");
    std::string plain;
    auto opened = seal.open(*current, value["iv"].get_ref<const std::string&>(),
                            value["ct"].get_ref<const std::string&>(), argument_aad(id, cmd, name), plain);
    if (opened == CallSeal::Opened::retired) return std::string(kRetiredSeal);
    if (opened != CallSeal::Opened::ok) return "the sealed argument `" + name + "` could not be opened";
    // Moved, never copied: the payload's text is the buffer just opened, which the command wipes.
    payload[name] = Json(std::move(plain));
    opened_fields.push_back(name);
  }
  guard.refused = false;
  return std::nullopt;
}

}  // namespace vl::shell
