// Helpers shared by the fuzz targets.
#pragma once

#include "lib/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vl::fuzz {

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A value as the bridge hands it to the interface: JSON text, invalid UTF-8 replaced.
inline std::string bridge_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A property of the decoder that the input broke: reported like a crash, so that libFuzzer keeps
// the input.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  std::abort();
}
inline void expect(bool holds, const char* what) {
  if (!holds) broken(what);
}

// A folder of the target's own under /tmp, made once and removed when the target exits normally.
const std::filesystem::path& scratch_folder();

}  // namespace vl::fuzz
