#include "wifiscan/wifiscan.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VORLINDE_TEST_FIXTURES) + "/health/" + name);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(WifiScan, BandOfChannel) {
  struct Case {
    const char* channel;
    std::optional<int> freq;
    std::optional<std::string> band;
  };
  std::vector<Case> cases = {
      {"6", {}, "2.4 GHz"},  {"36", {}, "5 GHz"},     {"149", {}, "5 GHz"},       {"15", {}, std::nullopt},
      {"200", {}, std::nullopt}, {"37", {}, "5 GHz"}, {"", {}, std::nullopt},     {"x", {}, std::nullopt},
      {"36 (5GHz, 80MHz)", {}, "5 GHz"}, {"1 (6GHz)", {}, "6 GHz"},  {"37", 6135, "6 GHz"},
      {"11", 2462, "2.4 GHz"},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::band_of_channel(c.channel, c.freq), c.band) << c.channel;
}

TEST(WifiScan, ParsesTerseListing) {
  auto rows = vl::parse_wifi_list(fixture("nmcli_wifi_list.txt"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].dump(),
            R"({"ssid":"Office-WiFi","bssid":"3C:84:6A:12:34:56","channel":"36","signal":-56,"security":"WPA2","band":"5 GHz"})");
  EXPECT_EQ(rows[1]["signal"], -50);
  EXPECT_EQ(rows[1]["band"], "2.4 GHz");
  // Hidden network: empty name, no security, 0% signal.
  EXPECT_EQ(rows[2]["ssid"], "");
  EXPECT_TRUE(rows[2]["security"].is_null());
  EXPECT_EQ(rows[2]["signal"], -100);
  EXPECT_EQ(rows[3]["ssid"], "Lab:6E");
  EXPECT_TRUE(rows[3]["signal"].is_null());  // 300% is not a percentage
  EXPECT_EQ(rows[3]["band"], "6 GHz");
}

// A scripted system: answers per nmcli sub-command, records pauses.
struct Script {
  std::string devices = "wlp2s0:wifi\nenp1s0:ethernet\nlo:loopback\n";
  std::deque<std::string> listings;
  std::vector<int> pauses;
  std::string rescan_answer;
  int rescans = 0;
  vl::WifiScanSystem system() {
    vl::WifiScanSystem s;
    s.nmcli = [this](const std::vector<std::string>& args, std::string*, int* code) -> std::optional<std::string> {
      if (code) *code = 0;
      if (args.back() == "device") return devices;
      if (args[0] == "device" && args[2] == "rescan") {
        ++rescans;
        return rescan_answer;
      }
      std::string out = listings.empty() ? "" : listings.front();
      if (!listings.empty()) listings.pop_front();
      return out;
    };
    s.pause = [this](std::chrono::milliseconds d) { pauses.push_back(static_cast<int>(d.count())); };
    return s;
  }
};

TEST(WifiScan, RescansWaitsAndRepeatsAThinListing) {
  Script s;
  s.listings = {"A:AA\\:BB\\:CC\\:DD\\:EE\\:01:1:2412 MHz:50:WPA2\n", ""};
  auto out = vl::wifi_scan(s.system());
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json().size(), 0u);  // the second listing is answered even when empty
  EXPECT_EQ(s.rescans, 1);
  EXPECT_EQ(s.pauses, (std::vector<int>{2000, 2500}));

  // A refused scan request still lists what the system knows.
  Script two;
  two.rescan_answer = "Error: Scanning not allowed: not authorized.\n";
  two.listings = {fixture("nmcli_wifi_list.txt")};
  out = vl::wifi_scan(two.system());
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json().size(), 4u);
  EXPECT_EQ(two.pauses, (std::vector<int>{2000}));
}

TEST(WifiScan, ClearErrors) {
  Script none;
  none.devices = "enp1s0:ethernet\n";
  EXPECT_EQ(vl::wifi_scan(none.system()).error_text(), "There is no wireless interface on the system.");
  Script nm;
  nm.devices = "Error: NetworkManager is not running.\n";
  EXPECT_NE(vl::wifi_scan(nm.system()).error_text().find("NetworkManager is not running"), std::string::npos);
  Script denied;
  denied.listings = {"Error: not authorized to control networking.\n"};
  EXPECT_NE(vl::wifi_scan(denied.system()).error_text().find("Permission to scan"), std::string::npos);
  vl::WifiScanSystem missing;
  missing.nmcli = [](const std::vector<std::string>&, std::string* e, int*) -> std::optional<std::string> {
    *e = "No such file or directory";
    return std::nullopt;
  };
  missing.pause = [](std::chrono::milliseconds) {};
  EXPECT_EQ(vl::wifi_scan(missing).error_text(), "Failed to run nmcli: No such file or directory");
}

}  // namespace
