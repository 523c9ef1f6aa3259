#pragma once

#include "geoip/mmdb_reader.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace vl {

// The GeoIP lookup's managed state: the database, loaded on first use and loaded again when the
// file's path or modification time changes.
struct GeoState {
  struct Loaded {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> modified;
    std::unique_ptr<geoip::MmdbReader> reader;
  };
  std::mutex mu;
  std::optional<Loaded> db;  // guarded by mu
};

}  // namespace vl
