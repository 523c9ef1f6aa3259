#include "discovery/neighbor.hpp"
#include "support/discovery_frames.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A CDP frame with hold time 60 carrying the given elements (type, value).
Bytes cdp(std::initializer_list<std::pair<int, Bytes>> tlvs) {
  Bytes f = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc, 0x00, 0x00, 0x5e, 0x00, 0x53, 0x02, 0x00, 0x00,
             0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, 0x00, 0x02, 60, 0x00, 0x00};
  for (const auto& [type, value] : tlvs) {
    std::size_t len = value.size() + 4;
    f.insert(f.end(), {0, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(len >> 8),
                       static_cast<std::uint8_t>(len)});
    f.insert(f.end(), value.begin(), value.end());
  }
  return f;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

vl::Json decode(const Bytes& f) {
  auto n = vl::parse_discovery_frame(f);
  return n ? n->to_json() : vl::Json(nullptr);
}

TEST(Cdp, DecodesEveryAnnouncedField) {
  EXPECT_EQ(decode(vl::test::kCdpFrame), vl::Json::parse(R"({
    "protocol": "CDP", "deviceId": "sw-access", "portId": "GigabitEthernet0/1", "platform": "cisco WS-C2960",
    "software": "Cisco IOS", "vlan": 10, "capabilities": ["Router", "Switch", "IGMP"],
    "mgmtAddress": "192.0.2.20", "portDescription": null, "sourceMac": "00:1b:54:aa:bb:cc", "ttl": 180})"));
}

TEST(Cdp, HeaderLengths) {
  Bytes f = cdp({});
  f.resize(24);
  EXPECT_TRUE(decode(f)["ttl"].is_null());
  f = cdp({});
  ASSERT_EQ(f.size(), 26u);
  auto j = decode(f);
  EXPECT_EQ(j["ttl"], 60);
  EXPECT_TRUE(j["deviceId"].is_null());
  f.resize(21);
  EXPECT_FALSE(vl::parse_discovery_frame(f));  // too short for the SNAP header
  Bytes other = cdp({});
  other[21] = 0x04;  // another Cisco protocol (not CDP)
  EXPECT_FALSE(vl::parse_discovery_frame(other));
}

TEST(Cdp, ElementEdgeCases) {
  struct Case {
    const char* what;
    Bytes frame;
    const char* key;
    vl::Json want;
  } cases[] = {
      {"IPv6-only addresses", cdp({{2, {0, 0, 0, 1, 2, 8, 0xaa, 0xaa, 3, 0, 0, 0, 0x86, 0xdd, 0, 16,
                                        0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}),
       "mgmtAddress", nullptr},
      {"address entry cut short", cdp({{2, {0, 0, 0, 1, 1, 1, 0xcc, 0, 4, 192, 0}}}), "mgmtAddress", nullptr},
      {"addresses element too short", cdp({{2, {0, 0, 0}}}), "mgmtAddress", nullptr},
      {"bit 0x0100 adds nothing", cdp({{4, {0, 0, 0x01, 0x29}}}), "capabilities",
       vl::Json::array({"Router", "Switch", "IGMP"})},
      {"capabilities too short", cdp({{4, {0, 0, 0}}}), "capabilities", vl::Json::array()},
      {"native vlan too short", cdp({{10, {0}}}), "vlan", nullptr},
      {"later element replaces", cdp({{1, text("a")}, {1, text("b")}}), "deviceId", "b"},
      {"NUL padding removed", cdp({{6, text(std::string_view("plat\0\0\0", 7))}}), "platform", "plat"},
      {"invalid UTF-8 replaced", cdp({{5, {'v', 0xff, '1'}}}), "software", "v\xEF\xBF\xBD" "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.frame)[c.key], c.want) << c.what;
}

TEST(Cdp, LengthsThatDoNotFitEndTheWalk) {
  // Length below 4, and a length past the frame's end: the walk stops, earlier fields stay.
  Bytes f = cdp({{1, text("dev")}});
  f.insert(f.end(), {0, 6, 0, 2, 'x', 'y'});
  EXPECT_EQ(decode(f)["deviceId"], "dev");
  EXPECT_TRUE(decode(f)["platform"].is_null());
  f = cdp({{1, text("dev")}, {6, text("platform")}});
  f.resize(f.size() - 1);
  EXPECT_EQ(decode(f)["deviceId"], "dev");
  EXPECT_TRUE(decode(f)["platform"].is_null());
}

}  // namespace
