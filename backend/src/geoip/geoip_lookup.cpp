#include "dns/ip_literal.hpp"
#include "geoip/geoip_state.hpp"
#include "lib/command.hpp"
#include "lib/text.hpp"

namespace vl::geoip {
namespace {

constexpr const char* kDatabaseFile = "GeoLite2-City.mmdb";

Json nullable(const auto& v) { return v ? Json(*v) : Json(nullptr); }

Json no_database() {
  return Json{{"hasDatabase", false}, {"country", nullptr},  {"countryCode", nullptr},
              {"city", nullptr},      {"latitude", nullptr}, {"longitude", nullptr}};
}

}  // namespace

VL_COMMAND_BLOCKING(geoip_lookup) {
  auto& state = inv.state<GeoState>();
  std::string ip = inv.text("ip", TextUse::Host);
  auto addr = parse_ip_literal(trim_unicode(ip));
  if (!addr) return fail("Invalid IP address");

  std::filesystem::path file;
  try {
    file = inv.app().data_dir() / kDatabaseFile;
  } catch (const std::exception&) {
    return ok(no_database());
  }
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return ok(no_database());
  std::optional<std::filesystem::file_time_type> modified;
  if (auto t = std::filesystem::last_write_time(file, ec); !ec) modified = t;

  std::lock_guard lock(state.mu);
  bool reuse = state.db && state.db->path == file && state.db->modified == modified;
  if (!reuse) {
    std::string err;
    auto reader = MmdbReader::open(file, &err);
    if (!reader) return fail(err);
    state.db = GeoState::Loaded{file, modified, std::move(reader)};
  }

  asio::ip::tcp::endpoint ep(*addr, 0);
  std::string err;
  auto fields = state.db->reader->lookup(ep.data(), &err);
  if (!fields) return fail(err);
  return ok(Json{{"hasDatabase", true},
                 {"country", nullable(fields->country)},
                 {"countryCode", nullable(fields->country_code)},
                 {"city", nullable(fields->city)},
                 {"latitude", nullable(fields->latitude)},
                 {"longitude", nullable(fields->longitude)}});
}

}  // namespace vl::geoip
