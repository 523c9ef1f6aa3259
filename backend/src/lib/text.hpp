// Small text helpers for reading user input, the output of system programs and peers.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// The text without ASCII white space at either end.
inline std::string_view trim_space(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The text without Unicode white space at either end (ASCII, NBSP and the other space characters).
std::string trim_unicode(std::string_view s);

// The text with ASCII letters in lower case; every other byte as it is.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of one hexadecimal digit (either case), or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with every byte other than a URL's unreserved characters (ASCII letters and digits,
// "-", ".", "_", "~") and those in `also_plain` written as %XX, in upper-case hex.
std::string percent_encode(std::string_view s, std::string_view also_plain = {});

// Splits at "\n", dropping one "\r" before it; a final line end is optional and adds no line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace vl
