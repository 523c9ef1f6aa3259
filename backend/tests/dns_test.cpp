#include "dns/dns_lookup.hpp"
#include "dns/resolver.hpp"
#include "support/lookups_peers.hpp"
#include "support/test_app.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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
        "--host-record=xn--bcher-kva.test,192.0.2.12",  // bücher.test
        "--mx-host=mx.test,mail.mx.test,10", "--mx-host=mx.test,backup.mx.test,20",
        "--txt-record=txt.test,hello ,world", "--cname=alias.test,both.test",
        "--ptr-record=10.2.0.192.in-addr.arpa,rev.test",
        // CAA 128 issue "ca.test": critical flag, tag and value.
        "--dns-rr=caa.test,257,800569737375656361 2e74657374",
        // SOA ns.test. h.test. 2024010101 3600 600 86400 300
        "--dns-rr=soa.test,6,026e73047465737400016804746573740078a3f17500000e1000000258000151800000012c",
        // TXT with a byte that is not UTF-8.
        "--dns-rr=bad.test,16,0361ff62",
        // TXT of one empty string; NS ns1.ns.test.
        "--dns-rr=empty.test,16,00", "--dns-rr=ns.test,2,036e7331026e73047465737400",
        // CAA 0 issue "": no certificate authority may issue.
        "--dns-rr=caa-none.test,257,00056973737565",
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
      {"empty.test", "TXT", "TXT", {""}},
      {"ns.test", "NS", "NS", {"ns1.ns.test."}},
      {"caa-none.test", "CAA", "CAA", {"0 issue \"\""}},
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
      // Outside its own zone and with no server to forward to, dnsmasq refuses.
      {"www.example.org", "A", *addr_, "The DNS server answered: it refused the query (REFUSED)"},
  };
  for (const auto& c : cases) {
    auto out = lookup(t, c.host, c.record, c.server);
    ASSERT_FALSE(out.ok()) << c.host << " " << c.record;
    EXPECT_EQ(out.error_text(), c.error) << c.host << " " << c.record;
  }
}

// A name beyond ASCII is asked in its A-label form and its records are shown under the Unicode
// form; one that has no A-label form is refused with the reason before anything is sent.
TEST_F(DnsPeer, InternationalNamesAreAskedInTheirALabelForm) {
  TestApp t;
  for (const char* host : {"b\xC3\xBC" "cher.test", "B\xC3\xBC" "cher.TEST", "xn--bcher-kva.test"}) {
    auto out = lookup(t, host, "A", *addr_);
    ASSERT_TRUE(out.ok()) << host << ": " << out.error_text();
    ASSERT_EQ(out.json()["records"].size(), 1u) << host;
    EXPECT_EQ(out.json()["records"][0]["value"], "192.0.2.12") << host;
    EXPECT_EQ(out.json()["records"][0]["name"], std::string("b\xC3\xBC" "cher.test.")) << host;
  }
  auto bad = lookup(t, "-b\xC3\xBC" "cher.test", "A", *addr_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error_text(), "Not a valid international domain name: -b\xC3\xBC" "cher.test (string start/ends with forbidden hyphen)");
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
  // The system's only server refuses: its answer is named, not taken for a server out of reach.
  auto refused = lookup(t, "www.example.org", "A", nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "The DNS server answered: it refused the query (REFUSED)");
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

// A server that answers every query with one response code and no records: the header of the
// query turned into a response, with its question and nothing after it.
class CodeAnswerer {
 public:
  CodeAnswerer(const std::string& addr, std::uint8_t rcode) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    timeval tv{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    thread_ = std::thread([this, rcode] {
      while (!stop_) {
        std::uint8_t q[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 12) continue;
        std::size_t end = 12;
        while (end < static_cast<std::size_t>(n) && q[end] != 0) end += q[end] + 1;
        end += 5;  // the root label, type and class
        if (end > static_cast<std::size_t>(n)) continue;
        q[2] |= 0x80;                                          // a response
        q[3] = static_cast<std::uint8_t>((q[3] & 0xF0) | rcode);
        for (int i = 6; i < 12; ++i) q[i] = 0;                 // no answer, authority or additional
        ::sendto(fd_, q, end, 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  ~CodeAnswerer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Dns, AnswerCodesAreNamedNotTakenForAnUnreachableServer) {
  struct Case {
    std::uint8_t rcode;
    std::string error;
  } cases[] = {
      {1, "The DNS server answered: it could not read the query (FORMERR)"},
      {2, "The DNS server answered: it failed the query (SERVFAIL)"},
      {4, "The DNS server answered: it does not implement the query (NOTIMP)"},
      {5, "The DNS server answered: it refused the query (REFUSED)"},
  };
  TestApp t;
  for (const auto& c : cases) {
    const std::string addr = vl::test::unique_loopback(55);
    CodeAnswerer server(addr, c.rcode);
    ASSERT_TRUE(server.bound());
    auto out = t.call("dns_lookup", {{"host", "a.test"}, {"record", "A"}, {"server", addr}});
    ASSERT_FALSE(out.ok()) << int(c.rcode);
    EXPECT_EQ(out.error_text(), c.error);
  }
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

// Owner names as the decoder gives them: every octet that would read as syntax in a zone file is
// escaped, every octet outside the printable range is a three-digit escape, and a name is at most
// 255 octets on the wire, its root included. A name that breaks a rule drops its record.
TEST(Dns, OwnerNamesInPresentationFormAndTheirBounds) {
  using Bytes = std::vector<std::uint8_t>;
  // One A record under the given wire name.
  auto answer = [](const Bytes& name) {
    Bytes m{0, 1, 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0};
    m.insert(m.end(), name.begin(), name.end());
    for (std::uint8_t b : {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1}) m.push_back(b);
    return m;
  };
  auto labels = [](std::vector<std::size_t> sizes) {
    Bytes n;
    for (auto size : sizes) {
      n.push_back(static_cast<std::uint8_t>(size));
      n.insert(n.end(), size, 'a');
    }
    n.push_back(0);
    return n;
  };
  struct Case {
    const char* what;
    Bytes name;
    const char* owner;  // nullptr: the record is dropped
  } cases[] = {
      {"zone-file syntax", {9, '.', '\\', '"', '(', ')', ';', '@', '$', 'x', 0}, "\\.\\\\\\\"\\(\\)\\;\\@\\$x."},
      {"outside the printable range", {6, 0x00, 0x20, 0x21, 0x7E, 0x7F, 0x80, 0}, "\\000\\032!~\\127\\128."},
      {"255 octets with its root", labels({63, 63, 63, 61}), "(255)"},
      {"256 octets with its root", labels({63, 63, 63, 62}), nullptr},
      {"a pointer cut at the end", {1, 'a', 0xC0}, nullptr},
      {"a reserved label type", {0x40, 'a', 0}, nullptr},
  };
  for (const auto& c : cases) {
    std::string err;
    auto recs = vl::dns::decode_answers(answer(c.name), &err);
    ASSERT_TRUE(recs) << c.what << ": " << err;
    if (!c.owner) {
      EXPECT_TRUE(recs->empty()) << c.what;
      continue;
    }
    ASSERT_EQ(recs->size(), 1u) << c.what;
    if (std::string(c.owner) == "(255)")
      EXPECT_EQ((*recs)[0].name.size(), 254u) << c.what;  // 4 labels, 250 letters, 4 dots
    else
      EXPECT_EQ((*recs)[0].name, c.owner) << c.what;
  }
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

// Every type under its registry mnemonic, both ways; the records a server may add to an answer
// with the data of the types of known layout in presentation form and any other type's data in
// the generic form; compression pointers reach every offset, past the first 256 octets too.
TEST(Dns, RecordTypesTheirDataAndFarPointers) {
  struct Named {
    std::uint16_t type;
    const char* name;
  } registry[] = {{1, "A"},      {2, "NS"},     {5, "CNAME"},   {6, "SOA"},   {12, "PTR"},  {13, "HINFO"},
                  {15, "MX"},    {16, "TXT"},   {28, "AAAA"},   {33, "SRV"},  {35, "NAPTR"}, {39, "DNAME"},
                  {43, "DS"},    {46, "RRSIG"}, {47, "NSEC"},   {48, "DNSKEY"}, {52, "TLSA"}, {64, "SVCB"},
                  {65, "HTTPS"}, {99, "SPF"},   {257, "CAA"}};
  for (auto [type, name] : registry) {
    EXPECT_EQ(vl::dns::type_name(type), name);
    EXPECT_EQ(vl::dns::type_from_name(name), type) << name;
  }
  EXPECT_EQ(vl::dns::type_name(65280), "TYPE65280");
  EXPECT_FALSE(vl::dns::type_from_name("TYPE65280"));

  // Six answers and one additional record, which is not an answer.
  std::vector<std::uint8_t> msg{0, 1, 0x81, 0x80, 0, 0, 0, 6, 0, 0, 0, 1};
  auto rr = [&](std::vector<std::uint8_t> owner, std::uint16_t type, std::vector<std::uint8_t> rdata) {
    msg.insert(msg.end(), owner.begin(), owner.end());
    for (std::uint8_t b : {type >> 8, type & 0xFF, 0, 1, 0, 0, 0, 60, 0, 0}) msg.push_back(static_cast<std::uint8_t>(b));
    msg.back() = static_cast<std::uint8_t>(rdata.size());
    msg.insert(msg.end(), rdata.begin(), rdata.end());
  };
  std::vector<std::uint8_t> padding(250, 0);
  padding[0] = 0x1F, padding[1] = 0xA0, padding[2] = 0xFF;
  rr({3, 'p', 'a', 'd', 4, 't', 'e', 's', 't', 0}, 65280, padding);  // "test" at offset 16
  ASSERT_EQ(msg.size(), 0x11Au);
  rr({3, 'f', 'a', 'r', 4, 't', 'e', 's', 't', 0}, 39, {0xC0, 16});  // the owner at offset 0x11A
  rr({0xC1, 0x1A}, 99, {2, 'h', 'i', 1, '!'});
  rr({0xC0, 12}, 5, {0xC1, 0x1A});
  // Data malformed for its type is shown in the generic form: a CAA tag longer than the data, an
  // MX with an octet after its name.
  rr({0xC0, 12}, 257, {0, 9, 'i', 's'});
  rr({0xC0, 12}, 15, {0, 10, 0xC1, 0x1A, 7});
  rr({0xC0, 12}, 1, {192, 0, 2, 1});
  std::string err;
  auto recs = vl::dns::decode_answers(msg, &err);
  ASSERT_TRUE(recs) << err;
  ASSERT_EQ(recs->size(), 6u);
  EXPECT_EQ((*recs)[0].name, "pad.test.");
  EXPECT_EQ((*recs)[0].value, "\\# 250 1fa0ff" + std::string(494, '0'));
  EXPECT_EQ((*recs)[1].name, "far.test.");
  EXPECT_EQ((*recs)[1].value, "test.");
  EXPECT_EQ((*recs)[2].name, "far.test.");
  EXPECT_EQ((*recs)[2].value, "hi!");
  EXPECT_EQ((*recs)[3].name, "pad.test.");
  EXPECT_EQ((*recs)[3].value, "far.test.");
  EXPECT_EQ((*recs)[4].value, "\\# 4 00096973");
  EXPECT_EQ((*recs)[5].value, "\\# 5 000ac11a07");
}

}  // namespace
