#include "snmp/snmp.hpp"
#include "snmp/snmp_client.hpp"
#include "support/lookups_peers.hpp"
#include "support/test_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using vl::Json;
using ::testing::MatchesRegex;

// snmpd in the foreground on port 161 of a loopback address of this test, with its own config.
class SnmpAgent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    addr_ = new std::string(vl::test::unique_loopback(161 - 100));
    dir_ = new vl::test::TempDir();
    auto conf = dir_->write("snmpd.conf",
                            "rocommunity vlpublic 127.0.0.0/8\n"
                            "sysName vorlinde-test\n"
                            "sysLocation Rack 7   \n"
                            "sysContact ops@example.test\n");
    agent_ = new vl::test::Peer({"snmpd", "-f", "-Lo", "-C", "-c", conf.string(), "-p",
                                 (dir_->path() / "pid").string(), "udp:" + *addr_ + ":161"});
    ASSERT_TRUE(vl::test::wait_udp_bound(*addr_, 161)) << agent_->log();
  }
  static void TearDownTestSuite() {
    delete agent_;
    delete dir_;
    delete addr_;
  }
  static inline std::string* addr_ = nullptr;
  static inline vl::test::TempDir* dir_ = nullptr;
  static inline vl::test::Peer* agent_ = nullptr;
};

TEST_F(SnmpAgent, GetAnswersRowsInOidOrder) {
  vl::test::TestApp t;
  auto out = t.call("snmp_get", {{"host", " " + *addr_ + " "},
                                 {"community", "vlpublic"},
                                 {"oids", {"1.3.6.1.2.1.1.6.0", ".1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.3.0.",
                                           "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.2.0"}}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  const Json& r = out.json();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]["oid"], "1.3.6.1.2.1.1.2.0");
  EXPECT_EQ(r[0]["name"], "sysObjectID");
  EXPECT_EQ(r[0]["type"], "ObjectId");
  EXPECT_THAT(r[0]["value"].get<std::string>(), MatchesRegex("1\\.3\\.6\\.1\\.4\\.1\\.[0-9.]+"));
  EXPECT_EQ(r[1]["name"], "sysUpTime");
  EXPECT_EQ(r[1]["type"], "TimeTicks");
  EXPECT_THAT(r[1]["value"].get<std::string>(), MatchesRegex("0h 0m [0-9]+s \\([0-9]+\\)"));
  EXPECT_EQ(r[2], (Json{{"oid", "1.3.6.1.2.1.1.5.0"}, {"name", "sysName"}, {"type", "OctetString"},
                        {"value", "vorlinde-test"}}));
  EXPECT_EQ(r[3]["value"], "Rack 7");  // trailing blanks dropped
}

TEST_F(SnmpAgent, WalkListsTheSubtree) {
  vl::test::TestApp t;
  auto out = t.call("snmp_walk", {{"host", *addr_}, {"community", "vlpublic"}, {"oid", "1.3.6.1.2.1.2.2.1"}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  const Json& r = out.json();
  ASSERT_GT(r.size(), 20u);  // more than one GetBulk batch
  std::map<std::string, Json> by_oid;
  for (const auto& row : r) by_oid[row["oid"]] = row;
  EXPECT_EQ(by_oid.size(), r.size());
  EXPECT_EQ(by_oid["1.3.6.1.2.1.2.2.1.2.1"]["name"], "ifDescr");
  EXPECT_EQ(by_oid["1.3.6.1.2.1.2.2.1.2.1"]["value"], "lo");
  EXPECT_EQ(by_oid["1.3.6.1.2.1.2.2.1.6.1"]["value"], "");  // loopback has no MAC
  EXPECT_EQ(by_oid["1.3.6.1.2.1.2.2.1.10.1"]["type"], "Counter32");
  EXPECT_EQ(by_oid["1.3.6.1.2.1.2.2.1.5.1"]["type"], "Gauge32");
  // Rows come in OID order, arc by arc.
  std::vector<vl::snmp::Oid> oids;
  std::string err;
  for (const auto& row : r) oids.push_back(*vl::snmp::parse_oid(row["oid"], &err));
  EXPECT_TRUE(std::is_sorted(oids.begin(), oids.end()));

  out = t.call("snmp_walk", {{"host", *addr_}, {"community", "vlpublic"}, {"oid", "1.3.6.1.2.1.31.1.1.1.6"}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  ASSERT_FALSE(out.json().empty());
  EXPECT_EQ(out.json()[0]["type"], "Counter64");

  out = t.call("snmp_walk", {{"host", *addr_}, {"community", "vlpublic"}, {"oid", "1.3.6.1.2.1.1.99"}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json(), Json::array());
}

TEST_F(SnmpAgent, Failures) {
  vl::test::TestApp t;
  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"snmp_get", {{"host", "nope"}, {"community", "c"}, {"oids", Json::array()}}, "No OIDs supplied"},
      {"snmp_get", {{"host", "nope"}, {"community", "c"}, {"oids", {"1.3.6.x.1"}}},
       "Invalid OID '1.3.6.x.1': invalid sub-identifier at index 3"},
      {"snmp_get", {{"host", " router.local"}, {"community", "c"}, {"oids", {"1.3"}}},
       "' router.local' is not a valid IP address"},
      {"snmp_walk", {{"host", "nope"}, {"community", "c"}, {"oid", "1.3.6.1.2.1.1.5.0.."}},
       "Invalid OID '1.3.6.1.2.1.1.5.0..': invalid sub-identifier at index 9"},
      {"snmp_get", {{"host", *addr_}, {"community", "vlpublic"}, {"oids", {"1.3.6.1.2.1.1.99.0"}}},
       "SNMP get failed: failed binding encountered: 1.3.6.1.2.1.1.99.0 = noSuchObject"},
      {"snmp_walk", {{"host", vl::test::unique_loopback(162)}, {"community", "c"}, {"oid", "1.3"}},
       "SNMP walk failed: error receiving message: Connection refused"},
  };
  for (const auto& c : cases) {
    auto out = t.call(c.command, c.args);
    ASSERT_FALSE(out.ok()) << c.args.dump();
    EXPECT_EQ(out.error_text(), c.error);
  }
}

TEST_F(SnmpAgent, WrongCommunityTimesOutAfterRetry) {
  vl::test::TestApp t;
  // The agent drops requests with a community it does not know: the request and its one retry
  // each wait 4 seconds.
  auto started = std::chrono::steady_clock::now();
  auto out = t.call("snmp_get", {{"host", *addr_}, {"community", "wrong"}, {"oids", {"1.3.6.1.2.1.1.5.0"}}});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(out.error_text(), "SNMP get failed: error receiving message: timed out");
  EXPECT_GE(took, std::chrono::milliseconds(7900));
}

// BER by hand, for messages our own encoder never makes.
std::string der(std::uint8_t tag, const std::string& content, bool long_form = false) {
  std::string out(1, static_cast<char>(tag));
  std::size_t n = content.size();
  if (n < 128 && !long_form) {
    out += static_cast<char>(n);
  } else {
    out += '\x82';  // two length octets, also where one would do
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return out + content;
}
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}
// A v2c Response with request id 7 carrying one binding of 1.3.6 = (tag, content).
std::string response_with(const std::string& value_tlv, std::uint8_t pdu_tag = 0xA2) {
  std::string vb = der(0x30, bytes({0x06, 0x02, 0x2B, 0x06}) + value_tlv);
  std::string pdu = der(pdu_tag, bytes({0x02, 0x01, 7, 0x02, 0x01, 0, 0x02, 0x01, 0}) + der(0x30, vb));
  return der(0x30, bytes({0x02, 0x01, 1}) + der(0x04, "public") + pdu, true);
}
std::optional<vl::snmp::Response> decode(const std::string& msg, std::string* err) {
  return vl::snmp::decode_response(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()), err);
}

TEST(Snmp, BerDecoderValuesAndDamage) {
  using vl::snmp::ValueType;
  struct Case {
    const char* what;
    std::string value_tlv;
    bool ok;
    ValueType type;
    std::string shown;  // the row's value
  } cases[] = {
      {"negative integer", bytes({0x02, 0x01, 0xFB}), true, ValueType::Integer, "-5"},
      {"smallest integer", bytes({0x02, 0x04, 0x80, 0, 0, 0}), true, ValueType::Integer, "-2147483648"},
      {"integer past 32 bits", bytes({0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), false, {}, ""},
      {"counter32 with sign octet", bytes({0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), true, ValueType::Counter32,
       "4294967295"},
      {"counter32 past 32 bits", bytes({0x41, 0x05, 0x01, 0, 0, 0, 0}), false, {}, ""},
      {"largest counter64", der(0x46, bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), true,
       ValueType::Counter64, "18446744073709551615"},
      {"counter64 past 64 bits", der(0x46, bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0})), false, {}, ""},
      {"long-form octet string", der(0x04, std::string(300, 'x'), true), true, ValueType::OctetString,
       std::string(300, 'x')},
      {"ipaddress", bytes({0x40, 0x04, 192, 0, 2, 1}), true, ValueType::IpAddress, "192.0.2.1"},
      {"ipaddress of 5 octets", bytes({0x40, 0x05, 192, 0, 2, 1, 1}), false, {}, ""},
      {"oid arcs past 2^28", der(0x06, bytes({0x2B, 0x81, 0x80, 0x80, 0x80, 0x00, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F})),
       true, ValueType::ObjectId, "1.3.268435456.4294967295"},
      {"oid arc past 2^32", der(0x06, bytes({0x2B, 0x90, 0x80, 0x80, 0x80, 0x00})), false, {}, ""},
      // 2.(2^32): the first sub-identifier is 80 + 2^32, too large for the second arc.
      {"second arc past 2^32", der(0x06, bytes({0x90, 0x80, 0x80, 0x80, 0x50})), false, {}, ""},
      {"oid ending mid arc", der(0x06, bytes({0x2B, 0x86})), false, {}, ""},
      {"empty oid", bytes({0x06, 0x00}), false, {}, ""},
      {"noSuchObject", bytes({0x80, 0x00}), true, ValueType::NoSuchObject, ""},
      {"endOfMibView", bytes({0x82, 0x00}), true, ValueType::EndOfMibView, ""},
      {"unknown tag", bytes({0x47, 0x00}), false, {}, ""},
      {"indefinite length", bytes({0x04, 0x80, 0x00, 0x00}), false, {}, ""},
      {"five length octets", bytes({0x04, 0x85, 0, 0, 0, 0, 1, 'x'}), false, {}, ""},
      {"length past the end", bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 'x'}), false, {}, ""},
  };
  for (const auto& c : cases) {
    std::string err;
    auto r = decode(response_with(c.value_tlv), &err);
    ASSERT_EQ(r.has_value(), c.ok) << c.what << ": " << err;
    if (!c.ok) continue;
    ASSERT_EQ(r->bindings.size(), 1u) << c.what;
    EXPECT_EQ(r->request_id, 7) << c.what;
    const auto& v = r->bindings[0].second;
    EXPECT_EQ(v.type, c.type) << c.what;
    if (!c.shown.empty()) EXPECT_EQ(vl::snmp::varbind_to_row({1, 3, 6}, v)["value"], c.shown) << c.what;
  }

  std::string err;
  EXPECT_FALSE(decode(response_with(bytes({0x05, 0x00}), 0xA0), &err));
  EXPECT_EQ(err, "invalid PDU in response: tag 0xa0");

  // Our own encoder's OIDs read back, 32-bit arcs and a first arc of 2 included.
  std::vector<vl::snmp::Oid> oids{{1, 3, 6, 1, 4, 1, 268435456, 4294967295u}, {2, 4294967215u, 1}, {0, 39}};
  auto msg = vl::snmp::encode_request(0xA2, -3, "c", oids, 0, 0);
  auto back = decode(msg, &err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(back->request_id, -3);
  ASSERT_EQ(back->bindings.size(), oids.size());
  for (std::size_t i = 0; i < oids.size(); ++i) EXPECT_EQ(back->bindings[i].first, oids[i]);

  // Every cut of a good message, and every octet changed, fails cleanly or decodes within bounds.
  std::string good = response_with(der(0x04, std::string(200, 'y'), true));
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(decode(good.substr(0, n), &err)) << n;
  for (std::size_t i = 0; i < good.size(); ++i)
    for (int flip : {0x01, 0x80, 0xFF}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      if (auto r = decode(bad, &err))
        for (const auto& [oid, v] : r->bindings) EXPECT_LE(v.bytes.size(), good.size());
    }
}

TEST(Snmp, OidsTicksAndOctets) {
  std::string err;
  struct Case {
    std::string text, want;
  } ok_cases[] = {{".1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.5.0"}, {"1.3.6.1.2.1.1.5.0.", "1.3.6.1.2.1.1.5.0"},
                  {" ...+1.4294967295 ", "1.4294967295"},     {"", ""},
                  {"1.3.000000000006", "1.3.6"},
                  {"...", ""}};
  for (const auto& c : ok_cases) {
    auto o = vl::snmp::parse_oid(c.text, &err);
    ASSERT_TRUE(o) << c.text << ": " << err;
    EXPECT_EQ(vl::snmp::oid_text(*o), c.want);
  }
  EXPECT_FALSE(vl::snmp::parse_oid("1.4294967296", &err));
  EXPECT_EQ(err, "Invalid OID '1.4294967296': invalid sub-identifier at index 1");
  std::string long_oid = "1";
  for (int i = 0; i < 128; ++i) long_oid += ".1";
  EXPECT_FALSE(vl::snmp::parse_oid(long_oid, &err));
  EXPECT_EQ(err, "Invalid OID '" + long_oid + "': slice has length 129, maximum is 128");

  EXPECT_EQ(vl::snmp::timeticks_text(123456789), "14d 6h 56m 7s (123456789)");
  EXPECT_EQ(vl::snmp::timeticks_text(8639999), "23h 59m 59s (8639999)");
  EXPECT_EQ(vl::snmp::timeticks_text(8640000), "1d 0h 0m 0s (8640000)");
  EXPECT_EQ(vl::snmp::octet_string_text(std::string("\x00\x1b\x2c\x3d\x4e\x5f", 6)), "00:1b:2c:3d:4e:5f");
  EXPECT_EQ(vl::snmp::octet_string_text("  Linux box\r\n"), "  Linux box");

  vl::snmp::Value v;
  v.type = vl::snmp::ValueType::Integer;
  v.integer = -5;
  EXPECT_EQ(vl::snmp::varbind_to_row({1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 3}, v),
            (Json{{"oid", "1.3.6.1.2.1.2.2.1.2.3"}, {"name", "ifDescr"}, {"type", "Integer"}, {"value", "-5"}}));
  EXPECT_TRUE(vl::snmp::varbind_to_row({1, 3, 6, 1, 2, 1, 1, 1}, v)["name"].is_null());
}

}  // namespace
