#include "discovery/neighbor.hpp"
#include "support/discovery_frames.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An LLDP frame from 00:00:5e:00:53:01 carrying the given elements (type, value).
Bytes lldp(std::initializer_list<std::pair<int, Bytes>> tlvs) {
  Bytes f = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x5e, 0x00, 0x53, 0x01, 0x88, 0xcc};
  for (const auto& [type, value] : tlvs) {
    f.push_back(static_cast<std::uint8_t>(type << 1 | value.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(value.size()));
    f.insert(f.end(), value.begin(), value.end());
  }
  return f;
}
Bytes text(std::string_view s, std::uint8_t prefix) {
  Bytes b;
  b.push_back(prefix);
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

vl::Json decode(const Bytes& f) {
  auto n = vl::parse_discovery_frame(f);
  return n ? n->to_json() : vl::Json(nullptr);
}

TEST(Lldp, DecodesEveryAnnouncedField) {
  EXPECT_EQ(decode(vl::test::kLldpFrame), vl::Json::parse(R"({
    "protocol": "LLDP", "deviceId": "sw-core1", "portId": "Gi1/0/12", "platform": null,
    "software": "Cisco IOS 15", "vlan": 100, "capabilities": ["Bridge"], "mgmtAddress": "192.0.2.10",
    "portDescription": "GigabitEthernet1/0/12", "sourceMac": "00:1a:2b:3c:4d:5e", "ttl": 120})"));
  // Keys leave in their documented order.
  std::string order;
  auto full = decode(vl::test::kLldpFrame);
  for (auto& [k, v] : full.items()) order += k + ",";
  EXPECT_EQ(order, "protocol,deviceId,portId,platform,software,vlan,capabilities,mgmtAddress,"
                   "portDescription,sourceMac,ttl,");
}

// An element's length has nine bits: a long system description (a switch's full software banner
// runs past 255 bytes) must not end the walk or cost the fields announced after it.
TEST(Lldp, ElementsOfAnyLengthKeepTheFieldsAfterThem) {
  for (std::size_t size : {255u, 256u, 300u, 511u}) {
    const std::string banner(size, 'v');
    auto j = decode(lldp({{1, text("sw-a", 7)}, {2, text("ge-0/0/1", 5)}, {3, {0x00, 0x78}}, {6, text(banner)},
                          {4, text("uplink")}, {5, text("sw-after")}, {0, {}}}));
    SCOPED_TRACE(size);
    EXPECT_EQ(j["software"], banner);
    EXPECT_EQ(j["portDescription"], "uplink");
    EXPECT_EQ(j["deviceId"], "sw-after");
    EXPECT_EQ(j["ttl"], 120);
  }
}

TEST(Lldp, ShortFramesGiveOnlyTheHeaderFields) {
  for (std::size_t len : {14u, 15u}) {
    Bytes f = lldp({});
    f.resize(len, 0x02);
    auto j = decode(f);
    EXPECT_EQ(j["protocol"], "LLDP");
    EXPECT_EQ(j["sourceMac"], "00:00:5e:00:53:01");
    EXPECT_EQ(j["capabilities"], vl::Json::array());
    EXPECT_TRUE(j["deviceId"].is_null() && j["ttl"].is_null());
  }
  EXPECT_TRUE(decode(Bytes(13, 0)).is_null());
}

TEST(Lldp, IdentifierForms) {
  struct Case {
    const char* what;
    Bytes frame;
    const char* device;  // nullptr: absent
    const char* port;
  } cases[] = {
      {"binary chassis MAC, no name", lldp({{1, {4, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}}}), "00:1a:2b:3c:4d:5e", nullptr},
      {"printable six bytes are text", lldp({{1, text("switch", 4)}}), "switch", nullptr},
      {"system name wins over chassis", lldp({{1, text("chassis", 7)}, {5, text("core")}}), "core", nullptr},
      {"blank system name clears chassis", lldp({{1, text("chassis", 7)}, {5, text("   ")}}), nullptr, nullptr},
      {"chassis after name does not replace", lldp({{5, text("core")}, {1, text("chassis", 7)}}), "core", nullptr},
      {"seven binary bytes as hex pairs", lldp({{2, {3, 0x00, 0x01, 0x02, 0x03, 0xfe, 0xff, 0x80}}}), nullptr,
       "00:01:02:03:fe:ff:80"},
      {"one-byte id is nothing", lldp({{2, {5}}}), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto j = decode(c.frame);
    EXPECT_EQ(j["deviceId"], c.device ? vl::Json(c.device) : vl::Json(nullptr)) << c.what;
    EXPECT_EQ(j["portId"], c.port ? vl::Json(c.port) : vl::Json(nullptr)) << c.what;
  }
}

TEST(Lldp, ManagementAddressForms) {
  Bytes v6 = {17, 2, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 2, 0, 0, 0, 1, 0};
  Bytes v4 = {5, 1, 192, 0, 2, 1, 2, 0, 0, 0, 1, 0};
  struct Case {
    Bytes frame;
    const char* mgmt;
  } cases[] = {
      {lldp({{8, v6}}), "2001:db8::a"},
      {lldp({{8, v4}}), "192.0.2.1"},
      {lldp({{8, v4}, {8, {7, 6, 0, 0, 0, 0, 0, 0, 0}}}), nullptr},  // the last one decides
      {lldp({{8, {5, 1, 192, 0, 2}}}), nullptr},                      // string longer than the element
      {lldp({{8, {0, 1}}}), nullptr},
      // A length that does not fit the address family names no address of either family.
      {lldp({{8, {17, 1, 192, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0}}}), nullptr},
      {lldp({{8, {5, 2, 0x20, 0x01, 0x0d, 0xb8, 2, 0, 0, 0, 1, 0}}}), nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.frame)["mgmtAddress"], c.mgmt ? vl::Json(c.mgmt) : vl::Json(nullptr));
}

TEST(Lldp, MalformedElementsEndOrSkip) {
  // An element that claims more bytes than the frame holds ends the walk; earlier fields stay.
  Bytes cut = lldp({{5, text("core")}, {6, text("software")}});
  cut.resize(cut.size() - 3);
  auto j = decode(cut);
  EXPECT_EQ(j["deviceId"], "core");
  EXPECT_TRUE(j["software"].is_null());

  // Too short for their type: skipped, the walk goes on.
  j = decode(lldp({{3, {0x01}}, {7, {0x00, 0x14}}, {127, {0x00, 0x80, 0xc2, 0x01, 0x00}}, {5, text("after")}}));
  EXPECT_TRUE(j["ttl"].is_null());
  EXPECT_EQ(j["capabilities"], vl::Json::array());
  EXPECT_TRUE(j["vlan"].is_null());
  EXPECT_EQ(j["deviceId"], "after");

  // Other organisations and subtypes are skipped; End stops everything after it.
  j = decode(lldp({{127, {0x00, 0x12, 0x0f, 0x01, 0x00, 0x64}}, {127, {0x00, 0x80, 0xc2, 0x02, 0x00, 0x64}},
                   {0, {}}, {5, text("hidden")}}));
  EXPECT_TRUE(j["vlan"].is_null());
  EXPECT_TRUE(j["deviceId"].is_null());
}

TEST(Lldp, TaggedFramesAreNotRecognised) {
  Bytes tagged = vl::test::kLldpFrame;
  Bytes tag = {0x81, 0x00, 0x00, 0x64};
  tagged.insert(tagged.begin() + 12, tag.begin(), tag.end());
  EXPECT_FALSE(vl::parse_discovery_frame(tagged));
  Bytes ipv4 = vl::test::kLldpFrame;
  ipv4[12] = 0x08;
  ipv4[13] = 0x00;
  EXPECT_FALSE(vl::parse_discovery_frame(ipv4));
}

// Each decoder names why it stopped reading a frame, and where: the element (or header) it could
// not read, or the end. What it read before stays either way.
TEST(Decoders, NameWhereAndWhyTheyStopped) {
  using vl::FrameStop;
  const Bytes& l = vl::test::kLldpFrame;
  const Bytes& c = vl::test::kCdpFrame;
  auto cut = [](const Bytes& f, std::size_t len) { return Bytes(f.begin(), f.begin() + static_cast<long>(len)); };
  auto plus = [](Bytes f, const Bytes& more) {
    f.insert(f.end(), more.begin(), more.end());
    return f;
  };
  Bytes tagged = l;
  tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x64});
  Bytes other_snap = c;
  other_snap[21] = 0x04;
  struct Case {
    const char* what;
    Bytes frame;
    FrameStop reason;
    std::size_t offset;
  } cases[] = {
      {"LLDP End element", l, FrameStop::EndElement, l.size() - 2},
      {"LLDP without End", cut(l, l.size() - 2), FrameStop::EndOfFrame, l.size() - 2},
      {"LLDP element header cut", cut(l, l.size() - 1), FrameStop::TruncatedTlv, l.size() - 2},
      {"LLDP value past the end", cut(l, l.size() - 4), FrameStop::TruncatedTlv, l.size() - 10},
      {"LLDP header alone", cut(l, 14), FrameStop::EndOfFrame, 14},
      {"LLDP 802.1Q-tagged", tagged, FrameStop::UnknownType, 12},
      {"CDP ends with its last element", c, FrameStop::EndOfFrame, c.size()},
      {"CDP value past the end", cut(c, c.size() - 1), FrameStop::TruncatedTlv, c.size() - 6},
      {"CDP element header cut", plus(c, {0x00, 0x01}), FrameStop::TruncatedTlv, c.size()},
      {"CDP length below its header", plus(c, {0x00, 0x06, 0x00, 0x02, 'x', 'y'}), FrameStop::BadLength, c.size()},
      {"CDP empty last element", plus(c, {0x00, 0x06, 0x00, 0x04}), FrameStop::EndOfFrame, c.size() + 4},
      {"CDP header cut", cut(c, 24), FrameStop::ShortHeader, 0},
      {"CDP another SNAP protocol", other_snap, FrameStop::UnknownType, 12},
      {"shorter than Ethernet", cut(l, 13), FrameStop::ShortHeader, 0},
  };
  for (const auto& k : cases) {
    auto d = vl::decode_discovery_frame(k.frame);
    EXPECT_EQ(d.end, (vl::FrameEnd{k.reason, k.offset}))
        << k.what << ": " << vl::frame_stop_text(d.end.reason) << " at " << d.end.offset;
    bool known = k.reason != FrameStop::UnknownType && !(k.reason == FrameStop::ShortHeader && k.frame.size() < 14);
    EXPECT_EQ(d.neighbor.has_value(), known) << k.what;
  }
  // What came before the stop is kept.
  auto d = vl::decode_discovery_frame(plus(c, {0x00, 0x06, 0x00, 0x02, 'x', 'y'}));
  ASSERT_TRUE(d.neighbor);
  EXPECT_EQ(d.neighbor->vlan, 10);
}

// Every cut and every single-byte corruption of the two reference frames: the decoders must stay
// inside the frame (each variant lives in a buffer of its exact size, so the sanitizer build sees
// any read past it) and still name the protocol when the header survives.
TEST(Decoders, CutOrCorruptedFramesStayInsideTheFrame) {
  for (const auto* ref : {&vl::test::kLldpFrame, &vl::test::kCdpFrame}) {
    const char* protocol = ref == &vl::test::kLldpFrame ? "LLDP" : "CDP";
    const std::size_t header = ref == &vl::test::kLldpFrame ? 14 : 22;
    for (std::size_t len = 0; len <= ref->size(); ++len) {
      auto cut = std::make_unique<std::uint8_t[]>(len ? len : 1);
      std::copy_n(ref->begin(), len, cut.get());
      auto n = vl::parse_discovery_frame({cut.get(), len});
      EXPECT_EQ(n.has_value(), len >= header) << protocol << " cut to " << len;
      if (n) EXPECT_EQ(n->protocol, protocol);
    }
    for (std::size_t at = header; at < ref->size(); ++at) {
      for (std::uint8_t value : {0x00, 0x01, 0x7f, 0xff}) {
        Bytes bad = *ref;
        bad[at] = value;
        auto n = vl::parse_discovery_frame(bad);
        ASSERT_TRUE(n) << protocol << " byte " << at;
        EXPECT_EQ(n->protocol, protocol);
        n->to_json().dump();  // every text it kept is valid UTF-8
      }
    }
  }
}

}  // namespace
