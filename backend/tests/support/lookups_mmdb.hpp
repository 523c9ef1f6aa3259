// A minimal MaxMind DB writer for the GeoIP tests: a binary search tree with 24-bit records, the
// data section and the metadata, holding City-schema records.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vl::test {

struct CityNetwork {
  std::string network;  // "81.2.69.0/24" or "2001:db8::/32"
  std::optional<std::string> country, iso_code, city;
  std::optional<double> latitude, longitude;
  std::optional<std::string> latitude_as_text;  // a wrongly typed value, for decode tests
};

// The bytes of a database; ip_version 4 makes an IPv4-only tree.
std::string write_city_mmdb(const std::vector<CityNetwork>& networks, int ip_version = 6);

}  // namespace vl::test
