#include "lan_discover/lan_discover.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using vl::Json;
using vl::lan::LanRecord;
using Bytes = std::vector<std::uint8_t>;

TEST(LanDiscover, QueryBytes) {
  Bytes want = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, '_', 'h', 't', 't', 'p', 4, '_', 't', 'c', 'p',
                5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1};
  EXPECT_EQ(vl::lan::build_mdns_query("_http._tcp.local"), want);
}

TEST(LanDiscover, ReadsNames) {
  using vl::lan::read_dns_name;
  auto name = [](const Bytes& m, std::size_t at) -> std::string {
    auto n = read_dns_name(m, at);
    return n ? n->first + "@" + std::to_string(n->second) : "unreadable";
  };
  Bytes m = {3, 'a', 'b', 'c', 0, 1, 'x', 0xC0, 0x00, 0};
  EXPECT_EQ(name(m, 0), "abc@5");
  EXPECT_EQ(name(m, 5), "x.abc@9");  // the end is fixed behind the first pointer
  EXPECT_EQ(name(m, 4), "@5");       // the root name
  EXPECT_EQ(name(m, 10), "unreadable");
  EXPECT_EQ(name({0xC0, 0x00}, 0), "unreadable");  // points to itself until the step limit
  EXPECT_EQ(name({3, 'a', 'b', 'c'}, 0), "unreadable");  // no room for the final zero
  EXPECT_EQ(name({0xC0}, 0), "unreadable");
  EXPECT_EQ(name({0xC0, 0x09, 0}, 0), "unreadable");  // pointer outside
  Bytes many;
  for (int i = 0; i < 127; ++i) many.insert(many.end(), {1, 'x'});
  many.push_back(0);
  EXPECT_NE(name(many, 0), "unreadable");
  many.insert(many.begin(), {1, 'y'});
  EXPECT_EQ(name(many, 0), "unreadable");  // 128 labels before the zero
  EXPECT_EQ(name({2, 0xff, 'a', 0}, 0), "\xEF\xBF\xBD" "a@4");
}

// The answer of a printer to "_http._tcp.local": the question, then PTR, SRV and A records
// that point into each other with compression.
Bytes printer_answer() {
  Bytes m = {0, 0, 0x84, 0, 0, 1, 0, 3, 0, 0, 0, 0};
  Bytes q = vl::lan::build_mdns_query("_http._tcp.local");
  m.insert(m.end(), q.begin() + 12, q.end());  // question name at 12, "local" at 23
  auto record = [&](Bytes owner, std::uint16_t type, Bytes data) {
    m.insert(m.end(), owner.begin(), owner.end());
    m.insert(m.end(), {0, static_cast<std::uint8_t>(type), 0, 1, 0, 0, 0, 120, 0, static_cast<std::uint8_t>(data.size())});
    std::size_t at = m.size();
    m.insert(m.end(), data.begin(), data.end());
    return at;
  };
  Bytes instance = {10, 'M', 'y', ' ', 'P', 'r', 'i', 'n', 't', 'e', 'r', 0xC0, 12};
  std::size_t inst_at = record({0xC0, 12}, 12, instance);
  std::size_t srv_at = record({0xC0, static_cast<std::uint8_t>(inst_at)}, 33,
                              {0, 0, 0, 0, 0, 80, 7, 'p', 'r', 'i', 'n', 't', 'e', 'r', 0xC0, 23});
  record({0xC0, static_cast<std::uint8_t>(srv_at + 6)}, 1, {192, 0, 2, 20});
  return m;
}

TEST(LanDiscover, ReadsMdnsAnswers) {
  auto rows = vl::lan::read_mdns_answer(printer_answer());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (LanRecord{"mDNS", "My Printer._http._tcp.local", std::nullopt, "PTR \xC2\xB7 _http._tcp.local"}));
  EXPECT_EQ(rows[1], (LanRecord{"mDNS", "My Printer._http._tcp.local", "printer.local:80", "SRV"}));
  EXPECT_EQ(rows[2], (LanRecord{"mDNS", "printer.local", "192.0.2.20", "A"}));

  Bytes cut = printer_answer();
  cut.resize(cut.size() - 2);  // the A record's data runs past the end: the rows before it stay
  EXPECT_EQ(vl::lan::read_mdns_answer(cut).size(), 2u);
  Bytes bad_question = printer_answer();
  bad_question[12] = 0xC0, bad_question[13] = 12;  // the question's name points to itself
  EXPECT_TRUE(vl::lan::read_mdns_answer(bad_question).empty());
  EXPECT_TRUE(vl::lan::read_mdns_answer(Bytes(11, 0)).empty());
}

TEST(LanDiscover, ReadsSsdpAnswers) {
  auto row = [](std::string_view d) {
    auto r = vl::lan::read_ssdp_answer(d, "192.0.2.7");
    return r ? r->to_json() : Json(nullptr);
  };
  EXPECT_EQ(row("HTTP/1.1 200 OK\r\nSERVER: Linux UPnP/1.0 Box/2\r\nLOCATION: http://192.0.2.7:49152/d.xml\r\n"
                "ST: upnp:rootdevice\r\nUSN: uuid:1::upnp:rootdevice\r\n\r\n"),
            Json::parse(R"({"source":"SSDP","name":"Linux UPnP/1.0 Box/2","address":"http://192.0.2.7:49152/d.xml",
                "details":"ST upnp:rootdevice \u00b7 USN uuid:1::upnp:rootdevice"})"));
  EXPECT_EQ(row("NOTIFY * HTTP/1.1\r\nusn: uuid:2\r\n"),
            Json::parse(R"({"source":"SSDP","name":"uuid:2","address":"192.0.2.7","details":"USN uuid:2"})"));
  EXPECT_EQ(row("HTTP/1.1 200 OK\nnt:  x \nLocation: http://h/\n")["name"], "x");
  EXPECT_EQ(row("M-SEARCH * HTTP/1.1\r\nSERVER: s\r\n"), nullptr);
  EXPECT_EQ(row("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n"), nullptr);
}

TEST(LanDiscover, DeduplicatesAndSorts) {
  std::vector<LanRecord> set;
  vl::lan::add_record(set, {"mDNS", "b", std::nullopt, "A"});
  vl::lan::add_record(set, {"mDNS", "a", "x", std::nullopt});
  vl::lan::add_record(set, {"SSDP", "z", "y", std::nullopt});
  vl::lan::add_record(set, {"mDNS", "b", std::nullopt, "A"});
  vl::lan::add_record(set, {"mDNS", "b", std::nullopt, std::nullopt});
  vl::lan::sort_records(set);
  ASSERT_EQ(set.size(), 4u);
  EXPECT_EQ(set[0].source, "SSDP");
  EXPECT_EQ(set[1].name, "a");
}

// Answers mDNS questions for "_http._tcp.local" (twice each) and SSDP searches, from a
// namespace of its own; records what it was asked.
class Responder {
 public:
  explicit Responder(const vl::test::NetNs& ns) : thread_([this, &ns] { run(ns); }) {}
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  std::string search() {
    std::lock_guard l(mu_);
    return search_;
  }
  bool ready() const { return ready_; }

 private:
  static int bound(std::uint16_t port, const char* group) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ip_mreq join{};
    ::inet_pton(AF_INET, group, &join.imr_multiaddr);
    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    return fd;
  }
  void run(const vl::test::NetNs& ns) {
    vl::test::NsEnter in(ns);
    int mdns = bound(5353, "224.0.0.251"), ssdp = bound(1900, "239.255.255.250");
    ready_ = true;
    Bytes answer = printer_answer();
    Bytes http = vl::lan::build_mdns_query("_http._tcp.local");
    while (!stop_) {
      pollfd fds[2] = {{mdns, POLLIN, 0}, {ssdp, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      for (auto& f : fds) {
        if (!(f.revents & POLLIN)) continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(f.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        if (f.fd == mdns && Bytes(buf, buf + n) == http) {
          for (int i = 0; i < 2; ++i)
            ::sendto(mdns, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        } else if (f.fd == ssdp) {
          {
            std::lock_guard l(mu_);
            search_.assign(buf, static_cast<std::size_t>(n));
          }
          std::string reply = "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:9::upnp:rootdevice\r\n\r\n";
          ::sendto(ssdp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
    }
    ::close(mdns);
    ::close(ssdp);
  }

  std::atomic<bool> stop_{false}, ready_{false};
  std::mutex mu_;
  std::string search_;
  std::thread thread_;
};

TEST(LanDiscover, FindsRespondersOnTheSegment) {
  vl::test::NetNs client("lanc"), peer("lanp");
  ASSERT_TRUE(client.ok() && peer.ok());
  ASSERT_TRUE(vl::test::link_veth(client, "cli0", "10.55.0.1/24", peer, "peer0", "10.55.0.2/24", true));
  Responder responder(peer);
  ASSERT_TRUE(vl::test::eventually([&] { return responder.ready(); }));
  std::unique_ptr<vl::test::TestApp> t;
  {
    vl::test::NsEnter in(client);
    t = std::make_unique<vl::test::TestApp>();
  }
  auto begin = std::chrono::steady_clock::now();
  auto out = t->call("lan_discover", {{"timeoutMs", 0}});  // listens for the shortest window
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_EQ(out.json(), Json::parse(R"([
    {"source":"SSDP","name":"upnp:rootdevice","address":"10.55.0.2","details":"ST upnp:rootdevice \u00b7 USN uuid:9::upnp:rootdevice"},
    {"source":"mDNS","name":"My Printer._http._tcp.local","address":null,"details":"PTR \u00b7 _http._tcp.local"},
    {"source":"mDNS","name":"My Printer._http._tcp.local","address":"printer.local:80","details":"SRV"},
    {"source":"mDNS","name":"printer.local","address":"192.0.2.20","details":"A"}])"));
  std::string search = responder.search();
  EXPECT_EQ(search.size(), 120u);
  EXPECT_EQ(search, "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                    "ST: ssdp:all\r\nUSER-AGENT: Vorlinde/1.0\r\n\r\n");

  // Nobody answering is an empty list, not an error.
  ASSERT_EQ(peer.run("ip link set dev peer0 down"), 0);
  auto quiet = t->call("lan_discover", {{"timeoutMs", 500}});
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet.json(), Json::array());
}

}  // namespace
