// The embedded web interface: every file of the built interface, Brotli-compressed at build
// time and compiled in, keyed by URL path ("/index.html", "/assets/index-abc.js").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> brotli;  // one raw Brotli stream
  std::uint64_t hash;                    // asset_key_hash(key)
};

struct PageHashes {
  std::string_view page;                   // key of an HTML page
  std::span<const std::string_view> hashes;  // hash sources of its inline scripts
};

// A constant view over generated data. Lookups use an open-addressed slot table: `slots` holds
// entry index + 1 (0 = empty), its size a power of two, probed linearly from the key's hash.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::uint32_t> slots;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" per script file
  std::span<const PageHashes> page_hashes;

  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes of an entry; nullopt when the key is absent or the stream is broken.
  // Every call decompresses anew.
  std::optional<std::string> get(std::string_view key) const;
  // The table's script hashes followed by the page's own inline-script hashes.
  std::vector<std::string> hashes_for_page(std::string_view key) const;
};

// FNV-1a over the key's bytes; the generator uses the same function.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Decompresses one raw Brotli stream; nullopt when it is not a complete, valid stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// The table compiled into this program (generated from the built interface).
const AssetTable& embedded_assets();

}  // namespace vl
