#include "support/lookups_certs.hpp"
#include "support/lookups_peers.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"
#include "tlscheck/cert_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using vl::Json;
using vl::test::CertSpec;
using vl::test::make_cert;
using namespace std::chrono;

Json report_at(const vl::test::MadeCert& c, system_clock::time_point now) {
  std::string err;
  auto r = vl::tls::cert_report(c.der, now, &err);
  EXPECT_TRUE(r) << err;
  return r ? *r : Json();
}

TEST(TlsCheck, ReportOfCertificateFromOpensslServer) {
  vl::test::TempDir dir;
  std::string addr = vl::test::unique_loopback(31);
  ASSERT_EQ(vl::test::sh("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout " +
                         (dir.path() / "k.pem").string() + " -out " + (dir.path() / "c.pem").string() +
                         " -subj '/C=DE/O=Vorlinde Test/CN=localhost'"
                         " -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:2001:db8::1,email:ops@example.test'"
                         " 2>/dev/null"),
            0);
  vl::test::Peer server({"openssl", "s_server", "-quiet", "-accept", addr + ":8443", "-cert",
                         (dir.path() / "c.pem").string(), "-key", (dir.path() / "k.pem").string()});
  ASSERT_TRUE(vl::test::wait_tcp_listening(addr, 8443)) << server.log();

  vl::test::TestApp t;
  auto out = t.call("tls_inspect", {{"host", "  " + addr + " "}, {"port", 8443}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  const Json& r = out.json();
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"subject", "issuer", "notBefore", "notAfter", "daysRemaining", "sans",
                                            "serial", "sigAlg", "version", "expired", "selfSigned"}));
  EXPECT_EQ(r["subject"], "C=DE, O=Vorlinde Test, CN=localhost");
  EXPECT_EQ(r["issuer"], r["subject"]);
  EXPECT_EQ(r["sans"], (Json{"localhost", "127.0.0.1", "2001:db8:0:0:0:0:0:1", "ops@example.test"}));
  EXPECT_EQ(r["sigAlg"], "sha256WithRSAEncryption");
  EXPECT_EQ(r["version"], "V3");
  EXPECT_EQ(r["expired"], false);
  EXPECT_EQ(r["selfSigned"], true);
  EXPECT_THAT(r["daysRemaining"].get<std::int64_t>(), ::testing::AnyOf(29, 30));
  EXPECT_THAT(r["notAfter"].get<std::string>(),
              ::testing::MatchesRegex("[A-Z][a-z][a-z] [ 1-3][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] 20[0-9][0-9] \\+00:00"));
  EXPECT_THAT(r["serial"].get<std::string>(), ::testing::MatchesRegex("([0-9a-f][0-9a-f]:)*[0-9a-f][0-9a-f]"));
}

TEST(TlsCheck, ValidityEdges) {
  auto now = system_clock::now();
  struct Case {
    long before_s, after_s;
    bool expired;
    std::int64_t days;
  } cases[] = {
      {-86400L * 10, -12 * 3600, true, 0},   // 12 hours past the end
      {-86400L * 10, -36 * 3600, true, -1},  // 36 hours past the end
      {86400L * 2, 86400L * 20, true, 20},   // not yet valid
      {-60, 86400L * 5 + 600, false, 5},
  };
  for (const auto& c : cases) {
    CertSpec spec;
    spec.not_before_s = c.before_s;
    spec.not_after_s = c.after_s;
    auto r = report_at(make_cert(spec), now);
    EXPECT_EQ(r["expired"], c.expired) << c.after_s;
    EXPECT_EQ(r["daysRemaining"], c.days) << c.after_s;
  }
}

TEST(TlsCheck, NamesSerialAndAlgorithms) {
  auto now = system_clock::now();
  CertSpec spec;
  spec.subject = {{"DC", "test"}, {"CN", "a"}, {"O", "b", 0x0C, true}, {"serialNumber", "42", 0x13},
                  {"1.3.6.1.4.1.99999.1", "x"}, {"emailAddress", "c@d.test", 0x16}};
  spec.serial = {0xC3, 0x01, 0xFF};
  spec.sans = {"DNS:a.test", "IP:192.0.2.1", "URI:https://a.test/"};
  auto r = report_at(make_cert(spec), now);
  EXPECT_EQ(r["subject"], "DC=test, CN=a + O=b, serialNumber=42, OID(1.3.6.1.4.1.99999.1)=x, Email=c@d.test");
  EXPECT_EQ(r["serial"], "00:c3:01:ff");
  EXPECT_EQ(r["sigAlg"], "ecdsa-with-SHA256");
  EXPECT_EQ(r["sans"], (Json{"a.test", "192.0.2.1", "https://a.test/"}));
  EXPECT_EQ(r["selfSigned"], true);

  spec.ed25519 = true;
  spec.duplicate_san_extension = true;
  r = report_at(make_cert(spec), now);
  EXPECT_EQ(r["sigAlg"], "1.3.101.112");
  EXPECT_EQ(r["sans"], Json::array());

  EXPECT_EQ(vl::tls::display_time(1767603787), "Jan  5 09:03:07 2026 +00:00");
  EXPECT_EQ(vl::tls::signature_algorithm_name("1.3.14.3.2.29"), "sha1WithRSAEncryption");
}

TEST(TlsCheck, IssuerDiffersOnlyInStringTypeIsNotSelfSigned) {
  CertSpec ca_spec;
  ca_spec.subject = {{"CN", "same"}};  // UTF8String
  ca_spec.is_ca = true;
  auto ca = make_cert(ca_spec);
  CertSpec leaf;
  leaf.subject = {{"CN", "same", 0x13}};  // PrintableString
  auto r = report_at(make_cert(leaf, &ca), system_clock::now());
  EXPECT_EQ(r["subject"], "CN=same");
  EXPECT_EQ(r["issuer"], "CN=same");
  EXPECT_EQ(r["selfSigned"], false);
  std::string err;
  const std::uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_FALSE(vl::tls::cert_report(junk, system_clock::now(), &err));
  EXPECT_FALSE(err.empty());

  // Every cut of a certificate is refused with a reason; changed octets never read out of bounds.
  CertSpec rich;
  rich.subject = {{"CN", "a"}, {"O", std::string("\0b\0\xE9", 4), 0x1E}};  // a BMPString value
  rich.sans = {"DNS:a.test", "IP:2001:db8::1"};
  auto cert = make_cert(rich);
  EXPECT_EQ(report_at(cert, system_clock::now())["subject"], "CN=a, O=b\xC3\xA9");
  CertSpec not_text;
  not_text.subject = {{"CN", "a"}, {"O", "\xFF", 0x14}};  // a T61String that is not UTF-8
  EXPECT_EQ(report_at(make_cert(not_text), system_clock::now())["subject"], "<X509Error: Invalid X.509 name>");
  for (std::size_t n = 0; n < cert.der.size(); ++n) {
    err.clear();
    EXPECT_FALSE(vl::tls::cert_report(std::span(cert.der.data(), n), system_clock::now(), &err)) << n;
    EXPECT_FALSE(err.empty()) << n;
  }
  for (std::size_t i = 0; i < cert.der.size(); ++i)
    for (int flip : {0x01, 0x80, 0xFF}) {
      auto bad = cert.der;
      bad[i] ^= static_cast<std::uint8_t>(flip);
      if (auto r = vl::tls::cert_report(bad, system_clock::now(), &err)) EXPECT_TRUE((*r)["serial"].is_string());
    }
}

TEST(TlsCheck, ConnectionFailures) {
  vl::test::TestApp t;
  std::string addr = vl::test::unique_loopback(32);
  auto out = t.call("tls_inspect", {{"host", " \t"}, {"port", 443}});
  EXPECT_EQ(out.error_text(), "Enter a host to inspect");
  out = t.call("tls_inspect", {{"host", addr}, {"port", 8444}});
  EXPECT_EQ(out.error_text(), "Could not connect to " + addr + ":8444: Connection refused");
  // A server that speaks something else.
  vl::test::TcpServer plain(addr, 8445, [](int fd) { vl::test::write_all(fd, "SSH-2.0-OpenSSH_9.2\r\n"); });
  ASSERT_TRUE(plain.listening());
  out = t.call("tls_inspect", {{"host", addr}, {"port", 8445}});
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error_text(), ::testing::StartsWith("TLS handshake failed: "));
  out = t.call("tls_inspect", {{"host", addr}, {"port", 70000}});
  EXPECT_EQ(out.error_text(), "invalid args `port` for command `tls_inspect`: invalid value: integer `70000`, expected u16");
}

// An address whose packets vanish (routed into a black hole: no answer, no reset, no ICMP) is
// given up after the connect's own bound of 10 s, not after the system's SYN retries (~2 min).
TEST(TlsCheck, SilentAddressTimesOutAtTheBound) {
  vl::test::NetNs ns("tlssilent"), hole("tlshole");
  ASSERT_TRUE(ns.ok() && hole.ok());
  ASSERT_TRUE(vl::test::black_hole(ns, hole, "192.0.2.0/24"));
  vl::test::NsEnter in(ns);
  vl::test::TestApp t;
  auto started = steady_clock::now();
  auto out = t.call("tls_inspect", {{"host", "192.0.2.1"}, {"port", 443}});
  auto took = steady_clock::now() - started;
  EXPECT_EQ(out.error_text(), "Could not connect to 192.0.2.1:443: Connection timed out");
  EXPECT_GE(took, seconds(9));
  EXPECT_LT(took, seconds(20));
}

}  // namespace
