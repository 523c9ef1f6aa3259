#include "support/lookups_mmdb.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vl::test {
namespace {

// Data section encoding: a control byte of type and size, extended types in a second byte.
void control(std::string& out, int type, std::size_t size) {
  std::uint8_t first = static_cast<std::uint8_t>((type <= 7 ? type : 0) << 5);
  std::string tail;
  if (size < 29) {
    first |= static_cast<std::uint8_t>(size);
  } else if (size < 29 + 256) {
    first |= 29;
    tail += static_cast<char>(size - 29);
  } else {
    first |= 30;
    std::size_t v = size - 285;
    tail += static_cast<char>(v >> 8);
    tail += static_cast<char>(v & 0xFF);
  }
  out += static_cast<char>(first);
  if (type > 7) out += static_cast<char>(type - 7);
  out += tail;
}
void str(std::string& out, const std::string& s) {
  control(out, 2, s.size());
  out += s;
}
void dbl(std::string& out, double d) {
  control(out, 3, 8);
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 7; i >= 0; --i) out += static_cast<char>(bits >> (i * 8));
}
void uint(std::string& out, int type, std::uint64_t v) {
  std::string bytes;
  while (v) {
    bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
    v >>= 8;
  }
  control(out, type, bytes.size());
  out += bytes;
}
void names_en(std::string& out, const std::string& name) {
  control(out, 7, 1);
  str(out, "names");
  control(out, 7, 1);
  str(out, "en");
  str(out, name);
}

std::string record(const CityNetwork& n) {
  std::string out;
  int keys = (n.country || n.iso_code ? 1 : 0) + (n.city ? 1 : 0) +
             (n.latitude || n.longitude || n.latitude_as_text ? 1 : 0);
  control(out, 7, static_cast<std::size_t>(keys));
  if (n.country || n.iso_code) {
    str(out, "country");
    control(out, 7, (n.country ? 1 : 0) + (n.iso_code ? 1 : 0));
    if (n.iso_code) {
      str(out, "iso_code");
      str(out, *n.iso_code);
    }
    if (n.country) {
      str(out, "names");
      control(out, 7, 1);
      str(out, "en");
      str(out, *n.country);
    }
  }
  if (n.city) {
    str(out, "city");
    names_en(out, *n.city);
  }
  if (n.latitude || n.longitude || n.latitude_as_text) {
    str(out, "location");
    control(out, 7, (n.latitude || n.latitude_as_text ? 1 : 0) + (n.longitude ? 1 : 0));
    if (n.latitude_as_text) {
      str(out, "latitude");
      str(out, *n.latitude_as_text);
    } else if (n.latitude) {
      str(out, "latitude");
      dbl(out, *n.latitude);
    }
    if (n.longitude) {
      str(out, "longitude");
      dbl(out, *n.longitude);
    }
  }
  return out;
}

struct Rec {
  enum Kind { Empty, Node, Data } kind = Empty;
  std::uint32_t value = 0;
};

}  // namespace

std::string write_city_mmdb(const std::vector<CityNetwork>& networks, int ip_version) {
  const int bits = ip_version == 4 ? 32 : 128;
  std::vector<std::array<Rec, 2>> nodes(1);
  std::string data;
  for (const auto& n : networks) {
    auto slash = n.network.find('/');
    std::string host = n.network.substr(0, slash);
    int prefix = std::stoi(n.network.substr(slash + 1));
    std::array<std::uint8_t, 16> addr{};
    int offset = 0;
    if (::inet_pton(AF_INET, host.c_str(), addr.data() + (bits == 128 ? 12 : 0)) == 1) {
      if (bits == 128) offset = 96;
    } else if (bits != 128 || ::inet_pton(AF_INET6, host.c_str(), addr.data()) != 1) {
      throw std::runtime_error("bad network " + n.network);
    }
    prefix += offset;
    Rec leaf{Rec::Data, static_cast<std::uint32_t>(data.size())};
    data += record(n);
    std::uint32_t node = 0;
    for (int i = 0; i < prefix; ++i) {
      int bit = addr[static_cast<std::size_t>(i / 8)] >> (7 - i % 8) & 1;
      if (i == prefix - 1) {
        nodes[node][static_cast<std::size_t>(bit)] = leaf;
      } else if (nodes[node][static_cast<std::size_t>(bit)].kind == Rec::Node) {
        node = nodes[node][static_cast<std::size_t>(bit)].value;
      } else {
        nodes.push_back({});
        auto next = static_cast<std::uint32_t>(nodes.size() - 1);
        nodes[node][static_cast<std::size_t>(bit)] = {Rec::Node, next};
        node = next;
      }
    }
  }
  const auto count = static_cast<std::uint32_t>(nodes.size());
  std::string out;
  for (const auto& nd : nodes)
    for (const auto& r : nd) {
      std::uint32_t v = r.kind == Rec::Node ? r.value : r.kind == Rec::Empty ? count : count + 16 + r.value;
      out += static_cast<char>(v >> 16);
      out += static_cast<char>(v >> 8 & 0xFF);
      out += static_cast<char>(v & 0xFF);
    }
  out += std::string(16, '\0');
  out += data;
  out += "\xAB\xCD\xEFMaxMind.com";
  std::string meta;
  control(meta, 7, 9);
  str(meta, "node_count");
  uint(meta, 6, count);
  str(meta, "record_size");
  uint(meta, 5, 24);
  str(meta, "ip_version");
  uint(meta, 5, static_cast<std::uint64_t>(ip_version));
  str(meta, "database_type");
  str(meta, "GeoLite2-City");
  str(meta, "languages");
  control(meta, 11, 1);
  str(meta, "en");
  str(meta, "binary_format_major_version");
  uint(meta, 5, 2);
  str(meta, "binary_format_minor_version");
  uint(meta, 5, 0);
  str(meta, "build_epoch");
  uint(meta, 9, 1700000000);
  str(meta, "description");
  control(meta, 7, 1);
  str(meta, "en");
  str(meta, "Vorlinde test database");
  return out + meta;
}

}  // namespace vl::test
