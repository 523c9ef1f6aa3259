#include "support/lookups_certs.hpp"
#include "support/lookups_peers.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"
#include "whois/whois.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

namespace {

using vl::Json;
using vl::test::TcpServer;

std::string http(const std::string& status_line, const std::string& headers, const std::string& body) {
  return status_line + "\r\n" + headers + "\r\n" + body;
}

std::string request_path(const std::string& head) {
  auto sp = head.find(' ');
  return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
}

// Two RDAP servers (A, B) that redirect to each other, a WHOIS root and a referral server, all on
// loopback addresses of this test, with a test CA trusted through SSL_CERT_FILE.
class Whois : public ::testing::Test {
 protected:
  void SetUp() override {
    vl::test::CertSpec ca_spec;
    ca_spec.subject = {{"CN", "Vorlinde Test CA"}};
    ca_spec.is_ca = true;
    auto ca = vl::test::make_cert(ca_spec);
    vl::test::CertSpec leaf;
    leaf.sans = {"IP:" + a_, "IP:" + b_};
    auto cert = vl::test::make_cert(leaf, &ca);
    ::setenv("SSL_CERT_FILE", dir_.write("ca.pem", ca.cert_pem).c_str(), 1);

    auto respond = [this](const std::string& head) {
      std::lock_guard lock(mu_);
      heads_.push_back(head);
      auto path = request_path(head);
      auto it = routes_.find(path);
      return it == routes_.end() ? http("HTTP/1.1 404 Not Found", "", "") : it->second;
    };
    rdap_a_ = std::make_unique<TcpServer>(a_, 443, vl::test::https_handler(cert, respond));
    rdap_b_ = std::make_unique<TcpServer>(b_, 443, vl::test::https_handler(cert, respond));
    root_ = std::make_unique<TcpServer>(root_addr_, 43, [this](int fd) {
      auto q = vl::test::read_until(fd, "\r\n");
      q = q.substr(0, q.find("\r\n"));
      {
        std::lock_guard lock(mu_);
        root_queries_.push_back(q);
      }
      std::string answer = "% IANA WHOIS server\n\ndomain: TEST\n";
      if (q == "ref.test") answer = "% IANA\n   refer:   " + ref_addr_ + "  \r\nrefer: ignored\n";
      if (q == "capital.test") answer = "Refer: " + ref_addr_ + "\n";
      if (q == "deadref.test") answer = "refer: " + dead_ + "\n";
      if (q == "empty.test") answer = "refer:\n";
      vl::test::write_all(fd, answer);
    });
    referral_ = std::make_unique<TcpServer>(ref_addr_, 43, [](int fd) {
      auto q = vl::test::read_until(fd, "\r\n");
      vl::test::write_all(fd, "Registrar answer for " + q);
    });
    ASSERT_TRUE(rdap_a_->listening() && rdap_b_->listening() && root_->listening() && referral_->listening());
    vl::whois::set_settings({a_, root_addr_});
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  vl::Outcome lookup(const std::string& q) { return app_.call("whois_lookup", {{"query", q}}); }

  std::string a_ = vl::test::unique_loopback(60), b_ = vl::test::unique_loopback(61);
  std::string root_addr_ = vl::test::unique_loopback(62), ref_addr_ = vl::test::unique_loopback(63);
  std::string dead_ = vl::test::unique_loopback(64);
  vl::test::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> heads_, root_queries_;
  std::map<std::string, std::string> routes_;
  std::unique_ptr<TcpServer> rdap_a_, rdap_b_, root_, referral_;
  vl::test::TestApp app_;
};

TEST_F(Whois, AddressOverRdapIsShownReindentedWithSortedKeys) {
  routes_["/ip/192.0.2.7"] = http("HTTP/1.1 200 OK", "Content-Type: application/rdap+json\r\n",
                                  R"({"b":1,"a":{"z":[],"y":{}},"n":1.5,"s":"\u00e9\u0001","b":2})");
  auto out = lookup("  192.0.2.7 ");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json()["source"], "RDAP · " + a_ + "/ip/192.0.2.7");
  EXPECT_EQ(out.json()["text"],
            "{\n  \"a\": {\n    \"y\": {},\n    \"z\": []\n  },\n  \"b\": 2,\n  \"n\": 1.5,\n  \"s\": \"\xC3\xA9\\u0001\"\n}");
  ASSERT_EQ(heads_.size(), 1u);
  EXPECT_EQ(heads_[0], "GET /ip/192.0.2.7 HTTP/1.1\r\nHost: " + a_ +
                           "\r\nAccept: application/rdap+json, application/json\r\nUser-Agent: Vorlinde\r\n"
                           "Connection: close\r\n\r\n");
}

TEST_F(Whois, AddressFailuresNeverFallBack) {
  routes_["/ip/192.0.2.9"] = http("HTTP/1.1 301 Moved", "", "");
  routes_["/ip/192.0.2.10"] = http("HTTP/1.1 302 Found", "Location: /relative\r\n", "");
  routes_["/ip/192.0.2.11"] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
  routes_["/ip/192.0.2.12"] = http("HTTP/1.1 abc", "", "");
  routes_["/ip/192.0.2.13"] = http("HTTP/1.1 500 Oops", "", "");
  struct Case {
    std::string query, error;
  } cases[] = {
      {"192.0.2.8", "RDAP lookup failed: not found (404)"},
      {"192.0.2.9", "RDAP lookup failed: HTTP 301"},
      {"192.0.2.10", "RDAP lookup failed: redirect missing host"},
      {"192.0.2.11", "RDAP lookup failed: malformed HTTP response"},
      {"192.0.2.12", "RDAP lookup failed: missing HTTP status"},
      {"192.0.2.13", "RDAP lookup failed: HTTP 500"},
      {" \t ", "Enter a domain or IP address"},
  };
  for (const auto& c : cases) {
    auto out = lookup(c.query);
    ASSERT_FALSE(out.ok()) << c.query;
    EXPECT_EQ(out.error_text(), c.error);
  }
}

TEST_F(Whois, RedirectsAreFollowedThreeTimesOverHttps) {
  routes_["/domain/r3.test"] = http("HTTP/1.1 301 Moved", "LOCATION: https://" + b_ + "/hop1\r\n", "");
  routes_["/hop1"] = http("HTTP/1.1 302 Found", "Server: x\r\nLocation: http://" + a_ + "/hop2\r\n", "");
  routes_["/hop2"] = http("HTTP/1.1 307 Again", "location:   https://" + b_ + "/final  \r\n", "");
  routes_["/final"] = http("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n");
  auto out = lookup("r3.test");
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json()["source"], "RDAP · " + a_ + "/domain/r3.test");
  EXPECT_EQ(out.json()["text"], "5\r\nhello\r\n0\r\n\r\n");

  // A fourth redirect is refused, and the domain goes on to WHOIS.
  routes_["/domain/r4.test"] = http("HTTP/1.1 301 Moved", "Location: https://" + b_ + "/x1\r\n", "");
  routes_["/x1"] = http("HTTP/1.1 301 Moved", "Location: https://" + a_ + "/x2\r\n", "");
  routes_["/x2"] = http("HTTP/1.1 301 Moved", "Location: https://" + b_ + "/x3\r\n", "");
  routes_["/x3"] = http("HTTP/1.1 301 Moved", "Location: https://" + a_ + "/x4\r\n", "");
  routes_["/x4"] = http("HTTP/1.1 200 OK", "", "{}");
  vl::whois::set_settings({a_, dead_});
  out = lookup("r4.test");
  EXPECT_EQ(out.error_text(), "RDAP failed (too many redirects); WHOIS fallback failed (connect " + dead_ +
                                  ":43: Connection refused)");
}

TEST_F(Whois, DomainFallsBackToWhoisAndFollowsOneReferral) {
  struct Case {
    std::string query, source, text_start;
  } cases[] = {
      {"ref.test", "WHOIS · " + ref_addr_ + ":43", "Registrar answer for ref.test\r\n"},
      {"capital.test", "WHOIS · " + root_addr_ + ":43", "Refer: "},
      {"deadref.test", "WHOIS · " + root_addr_ + ":43", "refer: "},
      {"empty.test", "WHOIS · " + root_addr_ + ":43", "refer:\n"},
      {"plain.test", "WHOIS · " + root_addr_ + ":43", "% IANA WHOIS server"},
      {"b\xC3\xBC" "cher.test", "WHOIS · " + root_addr_ + ":43", "% IANA WHOIS server"},
  };
  for (const auto& c : cases) {
    auto out = lookup(c.query);
    ASSERT_TRUE(out.ok()) << c.query << ": " << out.error_text();
    // The answer names the query it answers, first, before its source and text.
    auto keys = out.json().items();
    std::vector<std::string> names;
    for (auto it = keys.begin(); it != keys.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"query", "source", "text"})) << c.query;
    EXPECT_EQ(out.json()["query"], c.query) << c.query;
    EXPECT_EQ(out.json()["source"], c.source) << c.query;
    EXPECT_EQ(out.json()["text"].get<std::string>().substr(0, c.text_start.size()), c.text_start) << c.query;
  }
  EXPECT_EQ(request_path(heads_.back()), "/domain/xn--bcher-kva.test");  // its A-label form
  // The query is answered as it was looked up: trimmed.
  EXPECT_EQ(lookup("  plain.test \t").json()["query"], "plain.test");
}

// Only a name to look up reaches a request: the query must be an address, an AS number or a
// domain, and a redirect whose address holds a control character is not followed.
TEST_F(Whois, NothingButTheQueryReachesARequest) {
  routes_["/domain/crlf.test"] = http("HTTP/1.1 302 Found", "Location: https://" + b_ + "/p\rX-Injected: 1\r\n", "");
  using namespace std::string_literals;
  const std::string injected = "192.0.2.7\0 HTTP/1.1\r\nHost: injected\r\n\r\nGET /x"s;
  const std::string refused = "Enter a domain or IP address";
  struct Case {
    std::string query, error;  // no error: answered by the WHOIS root
  } cases[] = {
      {injected, "invalid args `query` for command `whois_lookup`: invalid value: string \"192.0.2.7\\u0000 "
                 "HTTP/1.1\\r\\nHost: injected\\r\\n\\r\\nGET /x\", expected a host name or address without "
                 "control characters"},
      {"192.0.2.7 HTTP/1.1", refused},
      {"a.test/../ip/1", refused},
      {"a..test", refused},
      {".test", refused},
      {"a%0d.test", refused},
      {"a?b.test", refused},
      {"AS64496", ""},
      {"as64496", ""},
      {"b\xC3\xBC" "cher.test.", ""},
      {"xn--bcher-kva.test", ""},
      {"crlf.test", ""},
  };
  for (const auto& c : cases) {
    auto out = lookup(c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << c.query << ": " << out.error_text();
      EXPECT_EQ(out.json()["source"], "WHOIS · " + root_addr_ + ":43") << c.query;
    } else {
      EXPECT_EQ(out.error_text(), c.error) << c.query;
    }
  }
  std::lock_guard lock(mu_);
  for (const auto& head : heads_) {
    EXPECT_EQ(head.find("injected"), std::string::npos) << head;
    EXPECT_EQ(head.find("Injected"), std::string::npos) << head;
    EXPECT_EQ(head.find('\0'), std::string::npos) << head;
  }
  EXPECT_EQ(request_path(heads_.back()), "/domain/crlf.test");  // the redirect was not followed
}

// Registries know an international name by its A-label form: that is what RDAP and the WHOIS
// root are asked for, while the answer names the query as it was typed.
TEST_F(Whois, InternationalNamesAreAskedInTheirALabelForm) {
  const std::string typed = "B\xC3\xBC" "cher.test";
  auto out = lookup(typed);
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json()["query"], typed);
  std::lock_guard lock(mu_);
  ASSERT_FALSE(heads_.empty());
  EXPECT_EQ(request_path(heads_.back()), "/domain/xn--bcher-kva.test");
  ASSERT_FALSE(root_queries_.empty());
  EXPECT_EQ(root_queries_.back(), "xn--bcher-kva.test");
}

TEST(WhoisParts, HeadersRedirectsAndBounds) {
  using vl::whois::find_location_header;
  EXPECT_EQ(find_location_header({"Server: x", "no colon", " LoCaTiOn :  https://h/p  "}), "https://h/p");
  EXPECT_FALSE(find_location_header({"X-Location: a"}));
  using vl::whois::split_redirect_url;
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_redirect_url("https://h.test/a/b"), (P{"h.test", "/a/b"}));
  EXPECT_EQ(split_redirect_url("http://h.test:8443"), (P{"h.test:8443", "/"}));
  EXPECT_EQ(split_redirect_url("HTTPS://h.test/x"), (P{"HTTPS:", "//h.test/x"}));
  EXPECT_FALSE(split_redirect_url("/relative"));
  EXPECT_EQ(vl::whois::encode_path_segment("b\xC3\xBCro-1.ex_am~ple"), "b%C3%BCro-1.ex_am~ple");
  // Nesting past the bound is shown as it came rather than parsed.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  EXPECT_EQ(vl::whois::pretty_rdap(deep), deep);
  EXPECT_EQ(vl::whois::pretty_rdap("not json"), "not json");
}

// An RDAP or WHOIS server whose packets vanish (routed into a black hole: no answer, no reset, no
// ICMP) is given up after the connect's own bound of 12 s, not after the system's SYN retries
// (~2 min).
TEST(WhoisConnect, SilentAddressesTimeOutAtTheBound) {
  vl::test::NetNs ns("whoissilent"), hole("whoishole");
  ASSERT_TRUE(ns.ok() && hole.ok());
  ASSERT_TRUE(vl::test::black_hole(ns, hole, "192.0.2.0/24"));
  vl::test::NsEnter in(ns);
  const auto saved = vl::whois::settings();
  vl::whois::set_settings({"192.0.2.1", "192.0.2.2"});
  vl::test::TestApp t;
  using clock = std::chrono::steady_clock;
  auto started = clock::now();
  // The WHOIS connect (port 43) at the same time, on a thread that starts in the namespace.
  auto whois = std::async(std::launch::async, [&] {
    auto answer = vl::whois::whois_query("192.0.2.2", "example.test");
    return std::make_pair(answer.second, clock::now() - started);
  });
  auto out = t.call("whois_lookup", {{"query", "192.0.2.7"}});
  auto took = clock::now() - started;
  auto [whois_error, whois_took] = whois.get();
  vl::whois::set_settings(saved);
  EXPECT_EQ(out.error_text(), "RDAP lookup failed: connect 192.0.2.1:443: Connection timed out");
  EXPECT_EQ(whois_error, "connect 192.0.2.2:43: Connection timed out");
  for (auto t : {took, whois_took}) {
    EXPECT_GE(t, std::chrono::seconds(11));
    EXPECT_LT(t, std::chrono::seconds(20));
  }
}

}  // namespace
