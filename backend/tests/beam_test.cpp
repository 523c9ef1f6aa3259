#include "beam/beam.hpp"
#include "beam/beam_state.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <poll.h>

#include <set>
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

// Every receiver gets the share until it is stopped: a stranger on the segment who connects first,
// or holds connections open without reading, cannot take it from the real receiver.
TEST(Beam, ShareIsHeardAndServedUntilStopped) {
  TwoCopies c;
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(c.receiver->call("beam_listen_nearby").ok());
  const std::string payload(vl::beam::kMaxPayload, 'p');  // more than the socket buffers of a silent peer hold
  auto shared = c.sender->call("beam_start_share", {{"payload", payload}, {"name", "Desk A"}});
  ASSERT_TRUE(shared.ok()) << shared.error_text();
  auto port = shared.json().get<std::uint16_t>();
  ASSERT_TRUE(c.receiver->sink().wait_for([](const Events& e) { return count(e, "beam://discovered") >= 2; },
                                          std::chrono::seconds(10)));  // the first at once, then every 2 s
  auto heard = c.receiver->sink().named("beam://discovered")[0].payload;
  EXPECT_EQ(heard, (Json{{"ip", "10.44.0.1"}, {"name", "Desk A"}, {"port", port}}));

  // A stranger (here on the sender's own loopback) takes a copy first, then holds connections
  // open without reading: four are served at once per address, the fifth is closed at once.
  asio::io_context io;
  const asio::ip::tcp::endpoint share_at(asio::ip::make_address_v4("127.0.0.1"), port);
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
  {
    NsEnter in(c.a);
    asio::ip::tcp::socket first(io);
    first.connect(share_at);
    std::string got;
    asio::error_code ec;
    asio::read(first, asio::dynamic_buffer(got), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(got.size(), payload.size());
    for (int i = 0; i < 5; ++i) {
      auto s = std::make_unique<asio::ip::tcp::socket>(io, asio::ip::tcp::v4());
      s->set_option(asio::socket_base::receive_buffer_size(4096));
      s->connect(share_at);
      silent.push_back(std::move(s));
    }
  }
  for (int i = 0; i < 4; ++i) {
    char byte;
    EXPECT_EQ(silent[i]->read_some(asio::buffer(&byte, 1)), 1u) << i;  // being served
  }
  {
    std::string rest;
    asio::error_code ec;
    asio::read(*silent[4], asio::dynamic_buffer(rest), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(rest.empty()) << "over the per-address bound, still served";
  }
  for (int round = 0; round < 2; ++round) {
    auto pulled = c.receiver->call("beam_pull_payload", {{"ip", "10.44.0.1"}, {"port", port}});
    ASSERT_TRUE(pulled.ok()) << pulled.error_text();
    EXPECT_EQ(pulled.json().get<std::string>().size(), payload.size());
  }
  // Stopped: the port refuses, the silent connections are closed and the announcements stop.
  ASSERT_TRUE(c.sender->call("beam_stop_share").ok());
  EXPECT_TRUE(vl::test::eventually([&] {
    return c.receiver->call("beam_pull_payload", {{"ip", "10.44.0.1"}, {"port", port}}).error_text() ==
           "failed to connect to sender at 10.44.0.1:" + std::to_string(port) + ": Connection refused";
  }));
  for (auto& s : silent) {
    pollfd p{s->native_handle(), POLLIN, 0};
    EXPECT_TRUE(vl::test::eventually([&] {
      std::vector<char> sink(1 << 16);
      asio::error_code ec;
      while (!ec) {
        if (::poll(&p, 1, 0) != 1) return false;
        s->read_some(asio::buffer(sink), ec);
      }
      return true;
    })) << "a stopped share still holds a connection";
  }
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

// A share that nobody stops ends when its time is up: the port refuses and the announcements stop.
TEST(Beam, ShareEndsWhenItsTimeIsUp) {
  TwoCopies c;
  ASSERT_TRUE(c.ok);
  c.sender->app().state<vl::BeamState>().share_lifetime = std::chrono::milliseconds(3000);
  auto port = c.sender->call("beam_start_share", {{"payload", "sealed"}, {"name", "n"}}).json().get<std::uint16_t>();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(c.receiver->call("beam_pull_payload", {{"ip", "10.44.0.1"}, {"port", port}}).json(), "sealed");
  EXPECT_TRUE(vl::test::eventually([&] {
    return c.receiver->call("beam_pull_payload", {{"ip", "10.44.0.1"}, {"port", port}}).error_text() ==
           "failed to connect to sender at 10.44.0.1:" + std::to_string(port) + ": Connection refused";
  }));
  EXPECT_TRUE(vl::test::eventually([&] { return c.a.out("ss -Hnua").empty(); })) << c.a.out("ss -Hnua");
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

TEST(Beam, NearbyFilterBoundsRatesPortsAndSenders) {
  using F = vl::beam::NearbyFilter;
  const auto t0 = F::Clock::now();
  auto at = [&](double seconds) { return t0 + std::chrono::milliseconds(static_cast<int>(seconds * 1000)); };
  F f;
  // A burst per address, then the steady rate.
  int passed = 0;
  for (int i = 0; i < 100; ++i) passed += f.admit("10.0.0.1", 40000, at(0));
  EXPECT_EQ(passed, static_cast<int>(F::kBurst));
  EXPECT_FALSE(f.admit("10.0.0.1", 40000, at(0.2)));
  EXPECT_TRUE(f.admit("10.0.0.1", 40000, at(0.6)));
  // A real sender announcing every 2 s is always heard.
  for (int k = 1; k <= 20; ++k) EXPECT_TRUE(f.admit("10.0.0.2", 41000, at(2.0 * k))) << k;
  // Ports per address.
  passed = 0;
  for (int port = 1; port <= 100; ++port) passed += f.admit("10.0.0.3", static_cast<std::uint16_t>(port), at(100 + port));
  EXPECT_EQ(passed, static_cast<int>(F::kMaxPortsPerAddress));
  // Senders in all: the ones already heard go on being heard.
  for (int a = 0; a < 200; ++a)
    for (int port = 1; port <= 4; ++port) f.admit("10.1." + std::to_string(a) + ".1", static_cast<std::uint16_t>(port), at(300));
  EXPECT_EQ(f.senders(), F::kMaxSenders);
  EXPECT_FALSE(f.admit("10.2.0.1", 9, at(400)));
  EXPECT_TRUE(f.admit("10.0.0.2", 41000, at(400)));
  // The table of addresses is bounded; quiet addresses make room, heard senders keep theirs.
  F g;
  EXPECT_TRUE(g.admit("10.4.0.1", 7, at(0)));
  for (int a = 0; a < 5000; ++a) g.admit("10.3." + std::to_string(a / 250) + "." + std::to_string(a % 250), 9, at(0));
  EXPECT_EQ(g.addresses(), F::kMaxAddresses);
  for (int a = 0; a < 5000; ++a) g.admit("10.5." + std::to_string(a / 250) + "." + std::to_string(a % 250), 9, at(40));
  EXPECT_EQ(g.addresses(), F::kMaxAddresses);
  EXPECT_TRUE(g.admit("10.4.0.1", 7, at(41)));
}

// Forged announcements on loopback: one address with 20,000 ports and a hundred addresses with a
// few ports each. The list of senders stays bounded and a sender heard before goes on being heard.
TEST(Beam, ListenerBoundsAFloodOfForgedAnnouncements) {
  NetNs ns("beamf");
  ASSERT_TRUE(ns.ok());
  NsEnter in(ns);
  TestApp t;
  ASSERT_TRUE(t.call("beam_listen_nearby").ok());
  asio::io_context io;
  const asio::ip::udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), vl::beam::kPort);
  auto from = [&](const std::string& address) {
    auto s = std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::v4());
    s->bind({asio::ip::make_address_v4(address), 0});
    return s;
  };
  auto said = [](const std::string& name, int port) {
    return R"({"name":")" + name + R"(","port":)" + std::to_string(port) + "}";
  };
  auto real = from("127.0.0.9");
  real->send_to(asio::buffer(said("real", 40000)), to);
  ASSERT_TRUE(t.sink().wait_for([](const Events& e) { return count(e, "beam://discovered") == 1; }));

  auto begin = std::chrono::steady_clock::now();
  auto flood = from("127.0.0.2");
  for (int i = 0; i < 20000; ++i) {
    flood->send_to(asio::buffer(said("forged", 1 + i % 65535)), to);
    if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // most get through
  }
  for (int a = 1; a <= 100; ++a) {
    auto s = from("127.0.1." + std::to_string(a));
    for (int port = 1; port <= 3; ++port) s->send_to(asio::buffer(said("many", port)), to);
  }
  // The real sender goes on announcing, as it does every 2 s (the flood may have filled the
  // socket's buffer, so one datagram can be dropped by the system).
  auto real_heard_again = [](const Events& e) {
    std::size_t real_heard = 0;
    for (const auto& ev : e) real_heard += ev.name == "beam://discovered" && ev.payload["name"] == "real";
    return real_heard >= 2;
  };
  bool again = false;
  for (int i = 0; i < 20 && !again; ++i) {
    real->send_to(asio::buffer(said("real", 40000)), to);
    again = t.sink().wait_for(real_heard_again, std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(again);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::set<std::pair<std::string, int>> senders;
  std::size_t from_flood = 0;
  for (const auto& ev : t.sink().named("beam://discovered")) {
    senders.emplace(ev.payload["ip"].get<std::string>(), ev.payload["port"].get<int>());
    from_flood += ev.payload["ip"] == "127.0.0.2";
  }
  EXPECT_LE(senders.size(), vl::beam::NearbyFilter::kMaxSenders);
  EXPECT_LE(std::count_if(senders.begin(), senders.end(), [](const auto& s) { return s.first == "127.0.0.2"; }),
            static_cast<long>(vl::beam::NearbyFilter::kMaxPortsPerAddress));
  EXPECT_LE(from_flood, vl::beam::NearbyFilter::kBurst + vl::beam::NearbyFilter::kPerSecond * (elapsed + 1));
  EXPECT_TRUE(senders.count({"127.0.0.9", 40000}));
  ASSERT_TRUE(t.call("beam_stop_listening").ok());
}

}  // namespace
