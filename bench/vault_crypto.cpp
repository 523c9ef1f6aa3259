// Vault key derivation and sealing.
//
// Measures:
//   - derive_key (Argon2id, default costs: 19456 KiB, 2 passes, 1 lane): the time of one unlock
//     or vault creation (median of 5) and how much the peak resident set grew during it; beside
//     it the `argon2` command-line tool with the same password, salt and costs (its own reported
//     time, which leaves out process start-up), and whether both derived the same key;
//   - encrypt / decrypt (AES-256-GCM with a fresh nonce and context per value, as every stored
//     secret is sealed): values per second and MB/s for a password-sized, a key-file-sized and a
//     large value; beside it `openssl speed -evp aes-256-gcm` on 1 KiB blocks (bulk, one context).
//
// How to read it: the derivation is meant to be slow (tens of ms; it is the brute-force cost per
// guess); it should match the reference tool. Sealing a value should be a few microseconds:
// the per-value setup (random nonce, cipher context) dominates small values, so MB/s only
// approaches the bulk figure for large values.
#include "bench_util.hpp"
#include "platform/random.hpp"
#include "vault/store.hpp"

#include <algorithm>
#include <cstring>

namespace {

std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (auto c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void seal_open(std::size_t size) {
  vl::VaultKey key{};
  vl::random_bytes(key);
  std::vector<std::uint8_t> plain(size, 0x5a);
  std::size_t n = 0;
  auto start = bench::Clock::now();
  vl::vault::Sealed sealed;
  while (bench::seconds_since(start) < 0.4) {
    sealed = vl::vault::encrypt(key, plain);
    ++n;
  }
  double enc = bench::seconds_since(start) / n;
  std::size_t m = 0;
  start = bench::Clock::now();
  while (bench::seconds_since(start) < 0.4) {
    bench::keep(vl::vault::decrypt(key, sealed.nonce, sealed.ct));
    ++m;
  }
  double dec = bench::seconds_since(start) / m;
  std::string label = std::to_string(size) + " B";
  bench::row("encrypt " + label, 1 / enc, "values/s", 0);
  bench::row("encrypt " + label, size / enc / 1e6, "MB/s", 1);
  bench::row("decrypt " + label, 1 / dec, "values/s", 0);
  bench::row("decrypt " + label, size / dec / 1e6, "MB/s", 1);
}

}  // namespace

int main() {
  bench::title("vault: Argon2id key derivation, default costs");
  const std::string password = "correct horse battery staple";
  const std::string salt = "0123456789abcdef";  // 16 bytes, as a vault's salt
  vl::vault::KdfCosts costs;
  long hwm0 = bench::peak_rss_kib();
  std::vector<double> times;
  vl::VaultKey key{};
  for (int i = 0; i < 5; ++i) {
    auto start = bench::Clock::now();
    key = vl::vault::derive_key(bytes_of(password), bytes_of(salt), costs);
    times.push_back(bench::seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  bench::row("derive_key, median of 5", times[2] * 1000, "ms", 1);
  bench::row("derive_key, fastest", times[0] * 1000, "ms", 1);
  bench::row("peak resident set grew by", (bench::peak_rss_kib() - hwm0) / 1024.0, "MiB", 1);

  std::vector<double> peer;
  std::string peer_key;
  for (int i = 0; i < 5; ++i) {
    auto r = bench::run_peer({"argon2", salt, "-id", "-t", std::to_string(costs.t), "-k", std::to_string(costs.m),
                              "-p", std::to_string(costs.p), "-l", "32"},
                             std::chrono::seconds(20), password);
    if (!r) break;
    const std::string& out = r->result.out;
    auto h = out.find("Hash:");
    auto s = out.find(" seconds");
    if (h != std::string::npos) peer_key = out.substr(out.find_first_not_of(" \t", h + 5), 64);
    if (s != std::string::npos) peer.push_back(std::stod(out.substr(out.rfind('\n', s) + 1)));
  }
  if (!peer.empty()) {
    std::sort(peer.begin(), peer.end());
    bench::row("peer argon2 (own timing), median", peer[peer.size() / 2] * 1000, "ms", 1);
    bench::note(std::string("same key as the peer: ") + (peer_key == hex(key) ? "yes" : "NO"));
  }

  bench::title("vault: AES-256-GCM sealing of single values");
  for (std::size_t size : {32, 4096, 1 << 20}) seal_open(size);
  if (auto r = bench::run_peer({"openssl", "speed", "-evp", "aes-256-gcm", "-seconds", "1", "-bytes", "1024"},
                               std::chrono::seconds(20))) {
    const std::string& out = r->result.out;
    auto k = out.rfind("k");
    auto sp = out.rfind(' ', k);
    if (k != std::string::npos && sp != std::string::npos)
      bench::row("peer openssl speed, 1 KiB blocks", std::stod(out.substr(sp + 1, k - sp - 1)) / 1000, "MB/s", 1);
  }
}
