// The SSH host-key trust store: known_hosts.json in the data folder, trust on first use.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vl {

// Serialises every read, check and rewrite of the store in the process.
extern std::mutex KNOWN_HOSTS_LOCK;

enum class HostKeyVerdict { Match, New, PinFailed, Changed, StoreReset };

struct HostKeyCheck {
  HostKeyVerdict verdict = HostKeyVerdict::Match;
  bool accept = false;
  std::string got;       // presented fingerprint
  std::string expected;  // stored fingerprint, with Changed
  std::string message;   // system error text, with PinFailed
};

// "new", "pin-failed", "changed", "store-reset" (and "match").
std::string_view verdict_status(HostKeyVerdict v);

// "SHA256:" and the unpadded standard Base64 of the SHA-256 of the key's wire encoding.
std::string fingerprint_of_key_blob(std::string_view blob);
std::string fingerprint_of_digest(const unsigned char* digest, std::size_t len);

// The host key text of a saved connection: the host as stored, a colon, the port.
std::string host_port_text(const std::string& host, unsigned port);

// Checks a presented fingerprint against the store at `store_path` (pinning it when the host is
// new). `on_verdict` runs before the store lock is released.
HostKeyCheck check_host_key(const std::string& host_port, const std::string& fingerprint,
                            const std::filesystem::path& store_path,
                            const std::function<void(const HostKeyCheck&)>& on_verdict = {});

}  // namespace vl
