#include "geoip/mmdb_reader.hpp"

#include <fcntl.h>
#include <maxminddb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vl::geoip {
namespace {

std::optional<std::string> text_at(MMDB_entry_s entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return std::nullopt;
  return std::string(data.utf8_string, data.data_size);
}

std::optional<double> double_at(MMDB_entry_s entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_DOUBLE)
    return std::nullopt;
  return data.double_value;
}

}  // namespace

std::unique_ptr<MmdbReader> MmdbReader::open(const std::filesystem::path& path, std::string* error) {
  std::unique_ptr<MmdbReader> r(new MmdbReader());
  r->memfd_ = UniqueFd(::memfd_create("geoip", MFD_CLOEXEC));
  if (!r->memfd_) {
    *error = std::string("Could not read the GeoIP database: ") + std::strerror(errno);
    return nullptr;
  }
  {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
      *error = std::string("Could not read the GeoIP database: ") + std::strerror(errno);
      return nullptr;
    }
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::string("Could not read the GeoIP database: ") + std::strerror(errno);
        return nullptr;
      }
      if (n == 0) break;
      if (::write(r->memfd_.get(), buf, static_cast<std::size_t>(n)) != n) {
        *error = std::string("Could not read the GeoIP database: ") + std::strerror(errno);
        return nullptr;
      }
    }
  }
  // Nobody can change the copy from now on.
  ::fcntl(r->memfd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  r->db_ = std::make_unique<MMDB_s>();
  std::string name = "/proc/self/fd/" + std::to_string(r->memfd_.get());
  int rc = MMDB_open(name.c_str(), MMDB_MODE_MMAP, r->db_.get());
  if (rc != MMDB_SUCCESS) {
    *error = MMDB_strerror(rc);
    r->db_.reset();
    return nullptr;
  }
  return r;
}

MmdbReader::~MmdbReader() {
  if (db_) MMDB_close(db_.get());
}

std::optional<MmdbReader::Fields> MmdbReader::lookup(const sockaddr* addr, std::string* error) const {
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s res = MMDB_lookup_sockaddr(db_.get(), addr, &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS) {
    *error = MMDB_strerror(mmdb_error);
    return std::nullopt;
  }
  Fields f;
  if (!res.found_entry) return f;
  static const char* const country[] = {"country", "names", "en", nullptr};
  static const char* const iso[] = {"country", "iso_code", nullptr};
  static const char* const city[] = {"city", "names", "en", nullptr};
  static const char* const lat[] = {"location", "latitude", nullptr};
  static const char* const lon[] = {"location", "longitude", nullptr};
  f.country = text_at(res.entry, country);
  f.country_code = text_at(res.entry, iso);
  f.city = text_at(res.entry, city);
  f.latitude = double_at(res.entry, lat);
  f.longitude = double_at(res.entry, lon);
  return f;
}

}  // namespace vl::geoip
