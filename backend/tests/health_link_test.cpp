#include "health/link.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VORLINDE_TEST_FIXTURES) + "/health/" + name);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(HealthLink, PathMtuSearch) {
  struct Case {
    int largest_passing;  // payloads up to this pass; 0: nothing passes
    std::optional<std::uint32_t> expected;
    std::vector<int> sizes;
  };
  std::vector<Case> cases = {
      {1472, 1497u, {1010, 1241, 1357, 1415, 1444, 1458, 1465, 1469}},
      {1400, 1428u, {1010, 1241, 1357, 1415, 1386, 1400, 1407, 1403}},
      {0, std::nullopt, {1010, 778}},
  };
  for (const auto& c : cases) {
    std::vector<int> sent;
    auto got = vl::search_path_mtu([&](int payload) {
      sent.push_back(payload);
      return payload <= c.largest_passing;
    });
    EXPECT_EQ(got, c.expected) << c.largest_passing;
    EXPECT_EQ(sent, c.sizes) << c.largest_passing;
  }
  EXPECT_FALSE(vl::probe_path_mtu("2606:4700:4700::1111"));  // IPv6: no ping at all
}

TEST(HealthLink, SignalPercentAndTerseSplit) {
  struct Case {
    const char* in;
    std::optional<int> pct;
  };
  for (auto c : std::vector<Case>{{"0%", 0}, {"99 %", 99}, {" +100% ", 100}, {"300%", std::nullopt},
                                   {"", std::nullopt}, {"-5", std::nullopt}, {"5x", std::nullopt}}) {
    auto got = vl::parse_signal_percent(c.in);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, c.pct) << c.in;
  }
  EXPECT_EQ(vl::percent_to_dbm(0), -100);
  EXPECT_EQ(vl::percent_to_dbm(99), -51);
  EXPECT_EQ(vl::percent_to_dbm(100), -50);
  EXPECT_EQ(vl::split_nmcli_terse(R"(a\:b:c\\d::)"), (std::vector<std::string>{"a:b", "c\\d", "", ""}));
}

TEST(HealthLink, WifiFactsFromNetworkManagerAndIw) {
  std::string device;
  auto w = vl::wifi_info_from_nmcli(fixture("nmcli_wifi_in_use.txt"), &device);
  EXPECT_EQ(device, "wlp2s0");
  EXPECT_EQ(w.ssid, "Office-WiFi");
  EXPECT_EQ(w.channel, "36");
  EXPECT_EQ(w.rate, 866.0);
  EXPECT_EQ(w.signal_pct, 88);
  EXPECT_EQ(w.rssi, -56);
  EXPECT_FALSE(w.noise);
  EXPECT_EQ(vl::radio_type_from_iw(fixture("iw_link_vht.txt")), "802.11ac");
  EXPECT_EQ(vl::radio_type_from_iw("\tfreq: 2437\n\ttx bitrate: 54.0 MBit/s\n"), "802.11g");
  EXPECT_EQ(vl::radio_type_from_iw("\ttx bitrate: 1200.9 MBit/s 80MHz HE-MCS 11 HE-NSS 2 HE-GI 0\n"), "802.11ax");
  EXPECT_FALSE(vl::radio_type_from_iw("Not connected.\n"));
  // A wired machine: nothing in use.
  auto none = vl::wifi_info_from_nmcli("", nullptr);
  EXPECT_FALSE(none.ssid || none.signal_pct || none.channel);
}

TEST(HealthLink, AdapterFactsFromSysfs) {
  auto root = std::filesystem::temp_directory_path() / ("vl-sysfs-" + std::to_string(::getpid()));
  auto dir = root / "class/net/eth9";
  std::filesystem::create_directories(dir / "statistics");
  auto put = [&](const std::string& rel, const std::string& v) { std::ofstream(dir / rel) << v << "\n"; };
  put("speed", "2500");
  put("duplex", "half");
  put("operstate", "down");
  put("statistics/rx_errors", "7");
  put("statistics/tx_errors", "0");
  vl::LinkFacts f;
  vl::read_adapter_sysfs(root.string(), "eth9", &f);
  EXPECT_EQ(f.link_speed, "2.5 Gbps");
  EXPECT_EQ(f.link_duplex, "Half");
  EXPECT_EQ(f.link_status, "Disconnected");
  EXPECT_EQ(f.input_errors, 7u);
  EXPECT_EQ(f.output_errors, 0u);
  EXPECT_EQ(f.collisions, 0u);  // counters were read; no collision file here
  EXPECT_EQ(f.wireless, false);
  // The kernel marks a wireless interface with a "wireless" folder (and a phy80211 link),
  // whatever its name.
  for (const char* mark : {"wireless", "phy80211"}) {
    auto wdir = root / "class/net/eth7";
    std::filesystem::create_directories(wdir / mark);
    vl::LinkFacts w;
    vl::read_adapter_sysfs(root.string(), "eth7", &w);
    EXPECT_EQ(w.wireless, true) << mark;
    std::filesystem::remove_all(wdir);
  }
  put("speed", "-1");           // link down: speed unknown
  put("operstate", "up");
  vl::LinkFacts g;
  vl::read_adapter_sysfs(root.string(), "eth9", &g);
  EXPECT_FALSE(g.link_speed);
  EXPECT_EQ(g.link_status, "Up");
  vl::LinkFacts missing;
  vl::read_adapter_sysfs(root.string(), "nope0", &missing);
  EXPECT_FALSE(missing.link_status || missing.input_errors || missing.collisions || missing.wireless);
  std::filesystem::remove_all(root);
}

}  // namespace
