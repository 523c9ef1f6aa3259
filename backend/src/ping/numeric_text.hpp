// Small helpers over UTF-8 text for the parsers of system program output: decoding code points
// and telling numeric characters (digits of any script, and other numeric characters such as
// superscripts, fractions and Roman numerals) from the rest.
#pragma once

#include <cstddef>
#include <string_view>

namespace vl::text {

// Decodes the code point at s[i] and advances i; an invalid byte yields U+FFFD and advances by one.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// True for characters with a numeric value: decimal digits of the common scripts, superscript
// and subscript digits, vulgar fractions, Roman numerals, circled and full-width digits.
inline bool is_numeric(char32_t c) {
  if (c >= U'0' && c <= U'9') return true;
  if (c < 0x80) return false;
  static constexpr char32_t digit_zeros[] = {
      0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
      0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90,
      0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xAA50, 0xABF0, 0xFF10, 0x2070,
      0x2080, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6};
  for (char32_t z : digit_zeros)
    if (c >= z && c <= z + 9) return true;
  return c == 0xB2 || c == 0xB3 || c == 0xB9 || (c >= 0xBC && c <= 0xBE) || (c >= 0x2150 && c <= 0x2189) ||
         (c >= 0x2460 && c <= 0x249B) || (c >= 0x24EA && c <= 0x24FF) || (c >= 0x2776 && c <= 0x2793) ||
         (c >= 0x3007 && c <= 0x3007) || (c >= 0x3021 && c <= 0x3029) || (c >= 0x3038 && c <= 0x303A) ||
         (c >= 0x3280 && c <= 0x3289) || (c >= 0x4E00 && (c == 0x4E00 || c == 0x4E8C || c == 0x4E09 ||
                                                          c == 0x56DB || c == 0x4E94 || c == 0x516D ||
                                                          c == 0x4E03 || c == 0x516B || c == 0x4E5D ||
                                                          c == 0x5341 || c == 0x767E || c == 0x5343 ||
                                                          c == 0x4E07 || c == 0x96F6));
}

}  // namespace vl::text
