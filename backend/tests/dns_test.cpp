#include "dns/dns_lookup.hpp"
#include "dns/resolver.hpp"
#include "support/lookups_peers.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace {

using vl::Json;
using vl::test::TestApp;

// dnsmasq answering its own records on port 53 of a loopback address of this test.
class DnsPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    addr_ = new std::string(vl::test::unique_loopback(53));
    peer_ = new vl::test::Peer({
        "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
        "--pid-file=", "--bind-interfaces", "--listen-address=" + *addr_, "--port=53", "--local=/test/",
        "--address=/a.test/192.0.2.10", "--host-record=both.test,192.0.2.11,2001:db8::11",
        "--mx-host=mx.test,mail.mx.test,10", "--mx-host=mx.test,backup.mx.test,20",
        "--txt-record=txt.test,hello ,world", "--cname=alias.test,both.test",
        "--ptr-record=10.2.0.192.in-addr.arpa,rev.test",
        // CAA 128 issue "ca.test": critical flag, tag and value.
        "--dns-rr=caa.test,257,800569737375656361 2e74657374",
        // SOA ns.test. h.test. 2024010101 3600 600 86400 300
        "--dns-rr=soa.test,6,026e73047465737400016804746573740078a3f17500000e1000000258000151800000012c",
        // TXT with a byte that is not UTF-8.
        "--dns-rr=bad.test,16,0361ff62",
    });
    ASSERT_TRUE(vl::test::wait_udp_bound(*addr_, 53)) << peer_->log();
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete addr_;
  }
  static vl::Outcome lookup(TestApp& t, const std::string& host, const std::string& record, Json server) {
    Json args{{"host", host}, {"record", record}};
    if (!server.is_null()) args["server"] = server;
    return t.call("dns_lookup", args);
  }
  static inline std::string* addr_ = nullptr;
  static inline vl::test::Peer* peer_ = nullptr;
};

TEST_F(DnsPeer, AnswersInPresentationForm) {
  TestApp t;
  struct Case {
    std::string host, record, rtype;
    std::vector<std::string> values;
  } cases[] = {
      {"a.test", "A", "A", {"192.0.2.10"}},
      {"  both.test ", "aaaa", "AAAA", {"2001:db8::11"}},
      {"mx.test", "mx", "MX", {"10 mail.mx.test.", "20 backup.mx.test."}},
      {"txt.test", "TXT", "TXT", {"hello world"}},
      {"bad.test", "TXT", "TXT", {"a\xEF\xBF\xBD" "b"}},
      {"caa.test", "CAA", "CAA", {"128 issue \"ca.test\""}},
      {"soa.test", "SOA", "SOA", {"ns.test. h.test. 2024010101 3600 600 86400 300"}},
      {"192.0.2.10", "reverse", "PTR", {"rev.test."}},
      {"2001:db8::11", "REVERSE", "PTR", {"both.test."}},
  };
  for (const auto& c : cases) {
    auto out = lookup(t, c.host, c.record, *addr_);
    ASSERT_TRUE(out.ok()) << c.host << " " << c.record << ": " << out.error_text();
    const auto& j = out.json();
    EXPECT_EQ(j["resolver"], *addr_ + ":53 (UDP)");
    EXPECT_GE(j["queryMs"].get<double>(), 0.0);
    std::vector<std::string> values;
    for (const auto& r : j["records"]) {
      EXPECT_EQ(r["rtype"], c.rtype) << c.host;
      values.push_back(r["value"]);
    }
    std::sort(values.begin(), values.end());
    auto want = c.values;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(values, want) << c.host << " " << c.record;
  }
}

TEST_F(DnsPeer, RowsCarryOwnerTtlAndEveryAnswerRecord) {
  TestApp t;
  auto out = lookup(t, "alias.test", "CNAME", *addr_);
  ASSERT_TRUE(out.ok()) << out.error_text();
  auto rec = out.json()["records"][0];
  EXPECT_EQ(rec, (Json{{"name", "alias.test."}, {"rtype", "CNAME"}, {"ttl", rec["ttl"]}, {"value", "both.test."}}));
  // Asking A of the alias lists the chain as the server gives it.
  out = lookup(t, "alias.test", "A", *addr_);
  ASSERT_TRUE(out.ok()) << out.error_text();
  std::vector<std::string> types;
  for (const auto& r : out.json()["records"]) types.push_back(r["rtype"]);
  EXPECT_EQ(types, (std::vector<std::string>{"CNAME", "A"}));
}

TEST_F(DnsPeer, FailuresInTheirOrder) {
  TestApp t;
  struct Case {
    std::string host, record;
    Json server;
    std::string error;
  } cases[] = {
      {"  ", "NOPE", "dns.example", "Enter a hostname or IP to look up"},
      {"a.test", "A", "dns.example", "Invalid nameserver address: dns.example"},
      {"a.test", "A", "[::1]", "Invalid nameserver address: [::1]"},
      {"a.test", "NOPE", "dns.example", "Invalid nameserver address: dns.example"},
      {"a.test", "reverse", *addr_, "REVERSE lookup needs a valid IP address"},
      {"a.test", " mx", *addr_, "Unsupported record type:  MX"},
      {"a.test", "srv", *addr_, "Unsupported record type: SRV"},
      {"both.test", "MX", *addr_, "No records of that type"},
      {"missing.test", "A", *addr_, "Domain name not found"},
  };
  for (const auto& c : cases) {
    auto out = lookup(t, c.host, c.record, c.server);
    ASSERT_FALSE(out.ok()) << c.host << " " << c.record;
    EXPECT_EQ(out.error_text(), c.error) << c.host << " " << c.record;
  }
}

TEST_F(DnsPeer, SystemConfigurationWithSearchList) {
  vl::test::TempDir dir;
  auto conf = dir.write("resolv.conf", "nameserver " + *addr_ + "\nsearch test\n");
  vl::dns::set_system_config_path(conf);
  TestApp t;
  for (Json server : {Json(nullptr), Json("   "), Json("")}) {
    auto out = lookup(t, "both", "A", server);
    ASSERT_TRUE(out.ok()) << out.error_text();
    EXPECT_EQ(out.json()["resolver"], "system");
    EXPECT_EQ(out.json()["records"][0]["value"], "192.0.2.11");
  }
  vl::dns::set_system_config_path(dir.path() / "absent.conf");
  auto out = lookup(t, "both", "A", nullptr);
  EXPECT_FALSE(out.ok());
  EXPECT_NE(out.error_text().find("system DNS configuration"), std::string::npos) << out.error_text();
  vl::dns::set_system_config_path(std::nullopt);
}

TEST(Dns, UnreachableServerIsAnError) {
  TestApp t;
  // Nothing listens on port 53 of this address: the refusal arrives at once.
  auto out = t.call("dns_lookup", {{"host", "a.test"}, {"record", "A"}, {"server", vl::test::unique_loopback(54)}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error_text(), "Could not contact the DNS server");
}

TEST(Dns, ReverseNamesAndLabels) {
  auto v4 = asio::ip::make_address("192.0.2.10");
  auto v6 = asio::ip::make_address("2001:db8::1");
  EXPECT_EQ(vl::dns::reverse_lookup_name(v4), "10.2.0.192.in-addr.arpa.");
  EXPECT_EQ(vl::dns::reverse_lookup_name(v6),
            "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa.");
  auto s6 = asio::ip::make_address("2620:fe::fe");
  EXPECT_EQ(vl::dns::resolver_label(&s6), "2620:fe::fe:53 (UDP)");
  EXPECT_EQ(vl::dns::resolver_label(nullptr), "system");
}

TEST(Dns, DecoderSurvivesDamagedMessages) {
  // Header claiming one answer whose name is a pointer loop.
  const std::uint8_t loop[] = {0, 1, 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0, 0xC0, 12};
  std::string err;
  auto recs = vl::dns::decode_answers(loop, &err);
  ASSERT_TRUE(recs);
  EXPECT_TRUE(recs->empty());
  // An A record with 3 bytes of data falls back to the generic form.
  const std::uint8_t shortA[] = {0, 1, 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'x', 0, 0, 1, 0, 1, 0, 0, 0, 9, 0, 3, 1, 2, 3};
  recs = vl::dns::decode_answers(shortA, &err);
  ASSERT_TRUE(recs && recs->size() == 1);
  EXPECT_EQ((*recs)[0].name, "x.");
  EXPECT_EQ((*recs)[0].value, "\\# 3 010203");
  EXPECT_FALSE(vl::dns::decode_answers(std::span<const std::uint8_t>(loop, 5), &err));

  // A message with compressed names in several record kinds; every cut and every changed octet
  // decodes within its bounds.
  std::vector<std::uint8_t> msg{0, 1, 0x81, 0x80, 0, 1, 0, 4, 0, 0, 0, 0,
                                2, 'm', 'x', 4, 't', 'e', 's', 't', 0, 0, 15, 0, 1};
  auto rr = [&](std::uint16_t type, std::vector<std::uint8_t> rdata) {
    std::vector<std::uint8_t> h{0xC0, 12, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1,
                                0, 0, 0, 60, 0, static_cast<std::uint8_t>(rdata.size())};
    msg.insert(msg.end(), h.begin(), h.end());
    msg.insert(msg.end(), rdata.begin(), rdata.end());
  };
  rr(15, {0, 10, 4, 'm', 'a', 'i', 'l', 0xC0, 12});
  rr(6, {0xC0, 12, 0xC0, 15, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5});
  rr(16, {2, 'h', 'i', 1, '!'});
  rr(257, {0, 5, 'i', 's', 's', 'u', 'e', 'c', 'a'});
  recs = vl::dns::decode_answers(msg, &err);
  ASSERT_TRUE(recs && recs->size() == 4) << err;
  EXPECT_EQ((*recs)[0].value, "10 mail.mx.test.");
  EXPECT_EQ((*recs)[1].value, "mx.test. test. 1 2 3 4 5");
  EXPECT_EQ((*recs)[2].value, "hi!");
  EXPECT_EQ((*recs)[3].value, "0 issue \"ca\"");
  for (std::size_t n = 0; n < msg.size(); ++n) {
    auto cut = vl::dns::decode_answers(std::span<const std::uint8_t>(msg.data(), n), &err);
    EXPECT_TRUE(n < 12 ? !cut : cut && cut->size() < 4) << n;
  }
  for (std::size_t i = 0; i < msg.size(); ++i)
    for (int flip : {0x01, 0x40, 0x80, 0xFF}) {
      auto bad = msg;
      bad[i] ^= static_cast<std::uint8_t>(flip);
      if (auto r = vl::dns::decode_answers(bad, &err))
        for (const auto& rec : *r) EXPECT_LE(rec.name.size(), 4u * 255u);
    }
}

}  // namespace
