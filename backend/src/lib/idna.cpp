#include "lib/idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vl {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Freed {
  void operator()(char* p) const { idn2_free(p); }
};

}  // namespace

std::optional<std::string> ascii_host(std::string_view host, std::string* error) {
  if (is_ascii(host)) return std::string(host);
  std::string in(host);
  char* out = nullptr;
  // IDNA2008 with the UTS #46 mapping (so "Bücher.TEST" works as typed), no transitional forms.
  int rc = idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, Freed> owned(out);
  if (rc != IDN2_OK) {
    if (error) *error = "Not a valid international domain name: " + in + " (" + idn2_strerror(rc) + ")";
    return std::nullopt;
  }
  return std::string(out);
}

std::string unicode_host(std::string_view host) {
  if (host.find("xn--") == std::string_view::npos && host.find("XN--") == std::string_view::npos) return std::string(host);
  std::string in(host);
  char* out = nullptr;
  int rc = idn2_to_unicode_8z8z(in.c_str(), &out, 0);
  std::unique_ptr<char, Freed> owned(out);
  return rc == IDN2_OK ? std::string(out) : in;
}

}  // namespace vl
