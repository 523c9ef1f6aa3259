#include "support/lookups_mmdb.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using vl::Json;
using vl::test::CityNetwork;
namespace fs = std::filesystem;

class GeoIp : public ::testing::Test {
 protected:
  fs::path db() { return t_.app().data_dir() / "GeoLite2-City.mmdb"; }
  // Writes the file and gives it a modification time of its own, so every write is a new file.
  void put(const std::string& bytes) {
    std::ofstream(db(), std::ios::binary | std::ios::trunc) << bytes;
    fs::last_write_time(db(), fs::file_time_type::clock::now() + std::chrono::seconds(++stamp_));
  }
  vl::Outcome lookup(const std::string& ip) { return t_.call("geoip_lookup", {{"ip", ip}}); }

  vl::test::TestApp t_;
  int stamp_ = 0;
  std::vector<CityNetwork> london_{
      {"81.2.69.0/24", "United Kingdom", "GB", "London", 51.5142, -0.0931, std::nullopt},
      {"2001:db8::/32", "Germany", "DE", std::nullopt, 52.5, 13.4, std::nullopt},
      {"192.0.2.0/28", std::nullopt, "ZZ", std::nullopt, std::nullopt, std::nullopt, "forty"},
  };
};

TEST_F(GeoIp, WithoutDatabaseEveryFieldIsNull) {
  auto out = lookup(" 8.8.8.8 ");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json().dump(),
            R"({"hasDatabase":false,"country":null,"countryCode":null,"city":null,"latitude":null,"longitude":null})");
  EXPECT_EQ(lookup("example").error_text(), "Invalid IP address");
  EXPECT_EQ(lookup("[::1]").error_text(), "Invalid IP address");
}

TEST_F(GeoIp, LooksUpCityRecords) {
  put(vl::test::write_city_mmdb(london_));
  struct Case {
    std::string ip;
    Json want;
  } cases[] = {
      {" 81.2.69.142\t", {{"hasDatabase", true}, {"country", "United Kingdom"}, {"countryCode", "GB"},
                          {"city", "London"}, {"latitude", 51.5142}, {"longitude", -0.0931}}},
      {"2001:db8::1", {{"hasDatabase", true}, {"country", "Germany"}, {"countryCode", "DE"}, {"city", nullptr},
                       {"latitude", 52.5}, {"longitude", 13.4}}},
      // A latitude stored as text is no double: that field alone is null.
      {"192.0.2.3", {{"hasDatabase", true}, {"country", nullptr}, {"countryCode", "ZZ"}, {"city", nullptr},
                     {"latitude", nullptr}, {"longitude", nullptr}}},
      {"10.0.0.1", {{"hasDatabase", true}, {"country", nullptr}, {"countryCode", nullptr}, {"city", nullptr},
                    {"latitude", nullptr}, {"longitude", nullptr}}},
  };
  for (const auto& c : cases) {
    auto out = lookup(c.ip);
    ASSERT_TRUE(out.ok()) << c.ip << ": " << out.error_text();
    EXPECT_EQ(out.json(), c.want) << c.ip;
  }
}

TEST_F(GeoIp, ReloadsChangedFileAndSurvivesDamage) {
  put(vl::test::write_city_mmdb(london_));
  ASSERT_EQ(lookup("81.2.69.1").json()["city"], "London");

  // The loaded copy is private: truncating the file under it (same time stamp) changes nothing.
  auto when = fs::last_write_time(db());
  { std::ofstream(db(), std::ios::trunc); }
  fs::last_write_time(db(), when);
  EXPECT_EQ(lookup("81.2.69.1").json()["city"], "London");

  // A newer file is picked up; a broken one fails with the reader's text; a fixed one loads.
  auto paris = london_;
  paris[0].city = "Paris";
  put(vl::test::write_city_mmdb(paris));
  EXPECT_EQ(lookup("81.2.69.1").json()["city"], "Paris");
  put("this is not a database");
  auto out = lookup("81.2.69.1");
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error_text().find("metadata"), std::string::npos) << out.error_text();
  put(vl::test::write_city_mmdb(london_));
  EXPECT_EQ(lookup("81.2.69.1").json()["city"], "London");

  // Deleting the file: no database, although the last reader stays loaded.
  fs::remove(db());
  EXPECT_EQ(lookup("81.2.69.1").json()["hasDatabase"], false);
}

TEST_F(GeoIp, Ipv6AgainstIpv4OnlyDatabaseFails) {
  put(vl::test::write_city_mmdb({london_[0]}, 4));
  EXPECT_EQ(lookup("81.2.69.1").json()["countryCode"], "GB");
  auto out = lookup("2001:db8::1");
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error_text().find("IPv6"), std::string::npos) << out.error_text();
}

}  // namespace
