// A MaxMind DB reader over a private in-memory copy of the file, so that replacing or truncating
// the file while it is loaded cannot disturb lookups.
#pragma once

#include "platform/unique_fd.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

struct MMDB_s;

namespace vl::geoip {

class MmdbReader {
 public:
  // Reads the whole file and checks its metadata; nullptr with *error (the reader's text).
  static std::unique_ptr<MmdbReader> open(const std::filesystem::path& path, std::string* error);
  ~MmdbReader();

  struct Fields {
    std::optional<std::string> country, country_code, city;
    std::optional<double> latitude, longitude;
  };
  // The five fields for an address; all empty when the database does not cover it. Nullopt with
  // *error when the lookup itself fails (an IPv6 address in an IPv4-only database).
  std::optional<Fields> lookup(const sockaddr* addr, std::string* error) const;

 private:
  MmdbReader() = default;
  std::unique_ptr<MMDB_s> db_;
  UniqueFd memfd_;
};

}  // namespace vl::geoip
