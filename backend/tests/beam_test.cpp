#include "beam/beam.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <poll.h>

#include <thread>

namespace {

using vl::Json;
using vl::test::NetNs;
using vl::test::NsEnter;
using vl::test::RecordedEvent;
using vl::test::TestApp;
using Events = std::vector<RecordedEvent>;

TEST(Beam, AnnouncementsAndTheirChecks) {
  EXPECT_EQ(vl::beam::announcement("Desk \"A\"", 40001), R"({"name":"Desk \"A\"","port":40001})");
  auto read = [](std::string_view d) {
    auto j = vl::beam::read_announcement(d, "10.1.0.1");
    return j ? j->dump() : std::string("ignored");
  };
  EXPECT_EQ(read(R"( {"port":80,"name":"x","extra":[1]} )"), R"({"ip":"10.1.0.1","name":"x","port":80})");
  EXPECT_EQ(read(R"({"name":")" + std::string(255, 'n') + R"(","port":65535})").substr(0, 20), R"({"ip":"10.1.0.1","na)");
  for (std::string bad : {std::string("not json"), std::string("[1,2]"), std::string(R"({"name":"x"})"),
                          std::string(R"({"port":80})"), std::string(R"({"name":"x","port":0})"),
                          std::string(R"({"name":"x","port":65536})"), std::string(R"({"name":"x","port":-1})"),
                          std::string(R"({"name":"x","port":80.5})"), std::string(R"({"name":"x","port":"80"})"),
                          std::string(R"({"name":"","port":80})"),
                          R"({"name":")" + std::string(256, 'n') + R"(","port":80})"})
    EXPECT_EQ(read(bad), "ignored") << bad;
  // Nesting is bounded while the datagram is read; the deep value comes before the keys, so a
  // reader that built it would copy it as the object grows.
  const std::size_t limit = vl::kJsonDepthLimit;
  for (std::size_t levels : {limit - 1, limit, limit + 1, std::size_t{100000}}) {
    auto d = R"({"deep":)" + vl::test::nested_arrays(levels - 1) + R"(,"name":"x","port":80})";
    EXPECT_EQ(read(d), levels <= limit ? R"({"ip":"10.1.0.1","name":"x","port":80})" : "ignored") << levels;
  }
  EXPECT_EQ(vl::beam::first_invalid_utf8("ok \xE2\x82\xAC"), std::nullopt);
  EXPECT_EQ(vl::beam::first_invalid_utf8("abc\xC0\xAF"), 3u);  // overlong
  EXPECT_EQ(vl::beam::first_invalid_utf8("ab\xED\xA0\x80"), 2u);  // surrogate
  EXPECT_EQ(vl::beam::first_invalid_utf8("a\xE2\x82"), 1u);  // cut short
}

// Two copies of the program on one segment, each in its own namespace with a default route.
struct TwoCopies {
  NetNs a{"beama"}, b{"beamb"};
  bool ok = a.ok() && b.ok() && vl::test::link_veth(a, "ba0", "10.44.0.1/24", b, "bb0", "10.44.0.2/24", true);
  std::unique_ptr<TestApp> sender, receiver;
  TwoCopies() {
    if (!ok) return;
    {
      NsEnter in(a);
      sender = std::make_unique<TestApp>();
    }
    NsEnter in(b);
    receiver = std::make_unique<TestApp>();
  }
};

std::size_t count(const Events& evs, std::string_view name) {
  std::size_t n = 0;
  for (const auto& e : evs) n += e.name == name;
  return n;
}

TEST(Beam, ShareIsHeardAndPulledOnce) {
  TwoCopies c;
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.receiver->call("beam_listen_nearby").ok());
  auto shared = c.sender->call("beam_start_share", {{"payload", "sealed \xE2\x9C\x93 text"}, {"name", "Desk A"}});
  ASSERT_TRUE(shared.ok()) << shared.error_text();
  auto port = shared.json().get<std::uint16_t>();
  ASSERT_TRUE(c.receiver->sink().wait_for([](const Events& e) { return count(e, "beam://discovered") >= 2; },
                                          std::chrono::seconds(10)));  // the first at once, then every 2 s
  auto heard = c.receiver->sink().named("beam://discovered")[0].payload;
  EXPECT_EQ(heard, (Json{{"ip", "10.44.0.1"}, {"name", "Desk A"}, {"port", port}}));

  auto pulled = c.receiver->call("beam_pull_payload", {{"ip", "10.44.0.1"}, {"port", port}});
  ASSERT_TRUE(pulled.ok()) << pulled.error_text();
  EXPECT_EQ(pulled.json(), "sealed \xE2\x9C\x93 text");
  // Served once: the share has ended, its port is closed and the announcements stop.
  auto again = c.receiver->call("beam_pull_payload", {{"ip", "10.44.0.1"}, {"port", port}});
  EXPECT_EQ(again.error_text(), "failed to connect to sender at 10.44.0.1:" + std::to_string(port) + ": Connection refused");
  // The announcing socket is closed: nothing more can be announced.
  EXPECT_TRUE(vl::test::eventually([&] { return c.a.out("ss -Hnua").empty(); })) << c.a.out("ss -Hnua");
  EXPECT_TRUE(c.sender->call("beam_stop_share").ok());  // after the end: nothing to do

  // A new share replaces the old one, whose port then refuses.
  auto first = c.sender->call("beam_start_share", {{"payload", "one"}, {"name", "n"}}).json().get<std::uint16_t>();
  auto second = c.sender->call("beam_start_share", {{"payload", "two"}, {"name", "n"}}).json().get<std::uint16_t>();
  // The old listener closes on its own strand: a pull racing that close is accepted by the kernel
  // and then reset. Either way the old payload is never served.
  auto refused = c.receiver->call("beam_pull_payload", {{"ip", "10.44.0.1"}, {"port", first}});
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error_text().rfind("failed to connect to sender at", 0) == 0 ||
              refused.error_text().rfind("failed to read payload from sender", 0) == 0)
      << refused.error_text();
  EXPECT_EQ(c.receiver->call("beam_pull_payload", {{"ip", "10.44.0.1"}, {"port", second}}).json(), "two");

  // Restarting the listener keeps port 8282; stopping it ends the events.
  ASSERT_TRUE(c.receiver->call("beam_listen_nearby").ok());
  ASSERT_TRUE(c.receiver->call("beam_stop_listening").ok());
  EXPECT_TRUE(c.receiver->call("beam_stop_listening").ok());
}

TEST(Beam, PayloadLimits) {
  NetNs ns("beamp");  // the share's announcements must not leave the test's own network
  ASSERT_TRUE(ns.ok());
  NsEnter in(ns);
  TestApp t;
  auto pull_of = [&](const std::string& payload) {
    auto port = t.call("beam_start_share", {{"payload", payload}, {"name", "n"}}).json().get<std::uint16_t>();
    return t.call("beam_pull_payload", {{"ip", "127.0.0.1"}, {"port", port}});
  };
  std::string max(vl::beam::kMaxPayload, 'p');
  auto full = pull_of(max);
  ASSERT_TRUE(full.ok()) << full.error_text();
  EXPECT_EQ(full.json().get<std::string>().size(), vl::beam::kMaxPayload);
  auto over = pull_of(max + "p");
  EXPECT_EQ(over.error_text(), "payload from sender exceeds maximum allowed size of 4194304 bytes");
  EXPECT_TRUE(t.call("beam_stop_share").ok());
}

// A receiver that connects and then reads nothing must not keep a stopped share alive.
TEST(Beam, StopEndsAShareWhoseReceiverDoesNotRead) {
  NetNs ns("beams");
  ASSERT_TRUE(ns.ok());
  NsEnter in(ns);
  TestApp t;
  const std::size_t size = 32u << 20;  // far more than the socket buffers hold
  auto port = t.call("beam_start_share", {{"payload", std::string(size, 'p')}, {"name", "n"}}).json().get<std::uint16_t>();
  asio::io_context io;
  asio::ip::tcp::socket s(io, asio::ip::tcp::v4());
  s.set_option(asio::socket_base::receive_buffer_size(4096));
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  // One byte the sender never reads: closing the connection then resets it at once.
  asio::write(s, asio::buffer("x", 1));
  char c;
  ASSERT_EQ(s.read_some(asio::buffer(&c, 1)), 1u);  // the payload has begun to flow
  ASSERT_TRUE(t.call("beam_stop_share").ok());
  EXPECT_TRUE(vl::test::eventually([&] {
    pollfd p{s.native_handle(), 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
  })) << "the stopped share still holds the connection";
}

// A sender that is not our program: raw bytes, or a connection that never ends.
TEST(Beam, PullRefusesBadBytesAndGivesUpAfterThirtySeconds) {
  asio::io_context io;
  asio::ip::tcp::acceptor acc(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto port = acc.local_endpoint().port();
  std::thread server([&] {
    asio::ip::tcp::socket s1(io);
    acc.accept(s1);
    asio::write(s1, asio::buffer(std::string("good\xff" "bad")));
    s1.close();
    asio::ip::tcp::socket s2(io);
    acc.accept(s2);  // held open, silent, until the pull gives up
    char c;
    asio::error_code ec;
    s2.read_some(asio::buffer(&c, 1), ec);
  });
  TestApp t;
  auto bad = t.call("beam_pull_payload", {{"ip", "127.0.0.1"}, {"port", port}});
  EXPECT_EQ(bad.error_text(), "invalid UTF-8 payload received: invalid utf-8 sequence from index 4");
  auto begin = std::chrono::steady_clock::now();
  auto slow = t.call("beam_pull_payload", {{"ip", "127.0.0.1"}, {"port", port}}, std::chrono::seconds(60));
  EXPECT_EQ(slow.error_text(), "timed out reading payload from sender at 127.0.0.1:" + std::to_string(port));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(29));
  server.join();
}

TEST(Beam, ListenerIgnoresUnusableDatagrams) {
  NetNs ns("beaml");
  ASSERT_TRUE(ns.ok());
  NsEnter in(ns);
  TestApp t;
  ASSERT_TRUE(t.call("beam_listen_nearby").ok());
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::v4());
  asio::ip::udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), vl::beam::kPort);
  std::string big = R"({"name":")" + std::string(1100, 'n') + R"(","port":80})";
  auto deep = [](std::size_t levels, const char* name) {
    return R"({"deep":)" + vl::test::nested_arrays(levels - 1) + R"(,"name":")" + name + R"(","port":9})";
  };
  for (std::string d : {std::string("[1]"), std::string(R"({"name":"x","port":0})"), big,
                        deep(vl::kJsonDepthLimit + 1, "too deep"), deep(vl::kJsonDepthLimit, "last")})
    s.send_to(asio::buffer(d), to);
  // The datagrams arrive in order: once the last is heard, every one before it has been judged.
  ASSERT_TRUE(t.sink().wait_for([](const Events& e) {
    for (const auto& ev : e)
      if (ev.name == "beam://discovered" && ev.payload["name"] == "last") return true;
    return false;
  }));
  auto evs = t.sink().named("beam://discovered");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].payload, (Json{{"ip", "127.0.0.1"}, {"name", "last"}, {"port", 9}}));
  // Another program on the port: the bind fails with its text.
  ASSERT_TRUE(t.call("beam_stop_listening").ok());
  asio::ip::udp::socket holder(io, asio::ip::udp::v4());
  ASSERT_TRUE(vl::test::eventually([&] {  // the listener closes its socket on its own strand
    asio::error_code ec;
    holder.bind({asio::ip::address_v4::any(), vl::beam::kPort}, ec);
    return !ec;
  }));
  EXPECT_EQ(t.call("beam_listen_nearby").error_text(), "failed to bind UDP listener on port 8282: Address already in use");
}

}  // namespace
