#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace vl {

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (slots.empty()) return nullptr;
  std::uint64_t mask = slots.size() - 1;
  std::uint64_t h = asset_key_hash(key);
  for (std::size_t probe = 0; probe < slots.size(); ++probe) {
    std::uint32_t slot = slots[(h + probe) & mask];
    if (slot == 0) return nullptr;
    const AssetEntry& e = entries[slot - 1];
    if (e.hash == h && e.key == key) return &e;
  }
  return nullptr;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::uint8_t buf[4096];
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  for (;;) {
    // Feed at most 4 KiB at a time, as the decoder's input window.
    std::size_t chunk = avail_in < 4096 ? avail_in : 4096;
    std::size_t in_left = chunk;
    const std::uint8_t* in_ptr = next_in;
    std::uint8_t* out_ptr = buf;
    std::size_t out_left = sizeof buf;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(st.get(), &in_left, &in_ptr, &out_left, &out_ptr, nullptr);
    next_in = in_ptr;
    avail_in -= chunk - in_left;
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - out_left);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional<std::string>(std::move(out)) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0) return std::nullopt;
  }
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(e->brotli);
}

std::vector<std::string> AssetTable::hashes_for_page(std::string_view key) const {
  std::vector<std::string> out(script_hashes.begin(), script_hashes.end());
  for (const auto& p : page_hashes)
    if (p.page == key) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

}  // namespace vl
