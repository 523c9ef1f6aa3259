#include "support/test_app.hpp"
#include "syslog/inbox.hpp"
#include "syslog/parse.hpp"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using vl::Json;
using vl::test::RecordedEvent;
using vl::test::TestApp;
using Events = std::vector<RecordedEvent>;

TEST(Syslog, ParsesHeaderForms) {
  struct Case {
    std::string datagram;
    const char* want;  // the whole record
  } cases[] = {
      {"<34>Oct 11 22:14:15 mymachine su: failed\r\n",
       R"({"facility":4,"facilityName":"auth","severity":2,"severityName":"crit","timestamp":"Oct 11 22:14:15",
           "host":"mymachine","message":"su: failed","raw":"<34>Oct 11 22:14:15 mymachine su: failed"})"},
      {"<34>Oct  9 22:14:15 mymachine su: failed",
       R"({"facility":4,"facilityName":"auth","severity":2,"severityName":"crit","timestamp":"Oct 9 22:14:15",
           "host":"mymachine","message":"su: failed","raw":"<34>Oct  9 22:14:15 mymachine su: failed"})"},
      {"Oct 11 22:14:15 mymachine su: failed",
       R"({"facility":null,"facilityName":null,"severity":null,"severityName":null,"timestamp":"Oct 11 22:14:15",
           "host":"mymachine","message":"su: failed","raw":"Oct 11 22:14:15 mymachine su: failed"})"},
      {"<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 "
       "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\"] An application event\n",
       R"({"facility":20,"facilityName":"local4","severity":5,"severityName":"notice",
           "timestamp":"2003-10-11T22:14:15.003Z","host":"mymachine.example.com",
           "message":"evntslog: An application event",
           "raw":"<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 [exampleSDID@32473 iut=\"3\" eventSource=\"Application\"] An application event"})"},
      {"<191>hello", R"({"facility":23,"facilityName":"local7","severity":7,"severityName":"debug","timestamp":null,
           "host":null,"message":"hello","raw":"<191>hello"})"},
      {"<0>x", R"({"facility":0,"facilityName":"kern","severity":0,"severityName":"emerg","timestamp":null,
           "host":null,"message":"x","raw":"<0>x"})"},
      {"<013>x", R"({"facility":1,"facilityName":"user","severity":5,"severityName":"notice","timestamp":null,
           "host":null,"message":"x","raw":"<013>x"})"},
      {std::string("<13>\0\0", 6), R"({"facility":1,"facilityName":"user","severity":5,"severityName":"notice",
           "timestamp":null,"host":null,"message":"","raw":"<13>"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::parse_syslog(c.datagram), Json::parse(c.want)) << c.datagram;
}

TEST(Syslog, FieldRules) {
  auto msg = [](const std::string& d) { return vl::parse_syslog(d); };
  const std::string head = "<165>1 2003-10-11T22:14:15Z host ";
  EXPECT_EQ(msg(head + "- 1 ID [a b=\"c\"] text")["message"], "text");
  EXPECT_EQ(msg("<165>1 2003-10-11T22:14:15Z - app 1 ID - text")["host"], nullptr);
  EXPECT_EQ(msg(head + "app 1 ID [a][b x=\"y\"] text")["message"], "app: text");
  // The structured data ends after its last element: brackets in the message text, or inside a
  // quoted value, belong to where they stand.
  struct {
    const char* rest;
    const char* message;
  } sd_cases[] = {
      {"app 1 ID [a] text [with] brackets", "app: text [with] brackets"},
      {"app 1 ID [a x=\"y]z\"] disk [sda] failing", "app: disk [sda] failing"},
      {"app 1 ID [a x=\"q\\\"]\"][b] link [eth0] down", "app: link [eth0] down"},
      {"app 1 ID [a][b x=\"1\"]", "app:"},
      {"app 1 ID [a x=\"unclosed] text", "app: text"},  // a value never closed: up to the last ']'
  };
  for (const auto& c : sd_cases) EXPECT_EQ(msg(head + c.rest)["message"], c.message) << c.rest;
  EXPECT_EQ(msg(head + "app 1 ID -")["message"], "app:");  // trimmed after joining
  // Five fields after the version: not RFC 5424, not RFC 3164 either.
  EXPECT_EQ(msg("<165>1 ts host app 1 ID")["message"], "1 ts host app 1 ID");
  EXPECT_EQ(msg("<165>1 ts host app 1 ID")["timestamp"], nullptr);
  // Invalid PRIs keep the whole line.
  for (const char* d : {"<192>x", "<1234>x", "<1a>x", "<>x", "<13 x"}) {
    EXPECT_EQ(msg(d)["facility"], nullptr) << d;
    EXPECT_EQ(msg(d)["message"], d) << d;
  }
  // RFC 3164 details: a month in the wrong case, a two-group time, no host separator.
  EXPECT_EQ(msg("<13>oct 11 22:14:15 h m")["message"], "oct 11 22:14:15 h m");
  EXPECT_EQ(msg("<13>Oct 11 22:14 h m")["timestamp"], nullptr);
  EXPECT_EQ(msg("<13>Oct  11 22:14:15 h m")["timestamp"], nullptr);  // padding only before one digit
  auto bare = msg("<13>Oct 11 22:14:15 onlyhost");
  EXPECT_EQ(bare["host"], "onlyhost");
  EXPECT_EQ(bare["message"], "");
  // Bytes that are not UTF-8.
  auto bad = msg("<13>a\xff" "b");
  EXPECT_EQ(bad["message"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(bad["raw"], "<13>a\xEF\xBF\xBD" "b");
}

void send_udp(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::v4());
  s.send_to(asio::buffer(bytes), {asio::ip::make_address_v4("127.0.0.1"), port});
}

std::size_t count(const Events& evs, std::string_view name) {
  std::size_t n = 0;
  for (const auto& e : evs) n += e.name == name;
  return n;
}

// Every message of every "syslog://message" event, in order (each event carries a list; a lone
// record counts as a list of one).
std::vector<Json> messages(const Events& evs) {
  std::vector<Json> out;
  for (const auto& e : evs) {
    if (e.name != "syslog://message") continue;
    if (!e.payload.is_array()) out.push_back(e.payload);
    else
      for (const auto& m : e.payload) out.push_back(m);
  }
  return out;
}
std::size_t message_count(const Events& evs) { return messages(evs).size(); }

TEST(Syslog, ReceivesFromLoggerAndRawDatagrams) {
  TestApp t;
  auto started = t.call("syslog_start", {{"port", 0}});
  ASSERT_TRUE(started.ok()) << started.error_text();
  auto port = started.json().get<std::uint16_t>();
  ASSERT_NE(port, 0);

  ASSERT_EQ(vl::test::sh("logger -n 127.0.0.1 -P " + std::to_string(port) + " -d -t vltest -p local3.warning "
                         "'link down on port 7'"),
            0);
  ASSERT_EQ(vl::test::sh("logger -n 127.0.0.1 -P " + std::to_string(port) + " -d --rfc3164 -t vltest 'old style'"),
            0);
  send_udp(port, std::string("\xff\xfe", 2));
  ASSERT_TRUE(t.sink().wait_for([](const Events& e) { return message_count(e) == 3; }));
  auto msgs = messages(t.sink().events());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(msgs[0]["facilityName"], "local3");
  EXPECT_EQ(msgs[0]["severityName"], "warning");
  EXPECT_EQ(msgs[0]["host"], host);
  EXPECT_EQ(msgs[0]["message"], "vltest: link down on port 7");
  EXPECT_EQ(msgs[1]["facilityName"], "user");
  EXPECT_EQ(msgs[1]["host"], host);
  EXPECT_EQ(msgs[1]["message"], "vltest: old style");
  EXPECT_EQ(msgs[2]["raw"], "\xEF\xBF\xBD\xEF\xBF\xBD");  // nothing is dropped

  ASSERT_TRUE(t.call("syslog_stop").ok());
  ASSERT_TRUE(t.sink().wait_for([](const Events& e) { return count(e, "syslog://stopped") == 1; }));
  // The listener's socket is closed by then (the port can be bound again), so a late datagram
  // finds nobody.
  {
    asio::io_context io;
    asio::ip::udp::socket probe(io, asio::ip::udp::v4());
    asio::error_code ec;
    probe.bind({asio::ip::address_v4::any(), port}, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  send_udp(port, "<13>late");
  EXPECT_EQ(message_count(t.sink().events()), 3u);
  EXPECT_EQ(t.sink().named("syslog://stopped").size(), 1u);
  // Nothing running: the stop has nothing to fire, so no second stopped event can come.
  EXPECT_FALSE(t.app().state<vl::SyslogState>().stop_tx.has_value());
  EXPECT_TRUE(t.call("syslog_stop").ok());
  EXPECT_EQ(t.sink().named("syslog://stopped").size(), 1u);
}

TEST(Syslog, RestartBindsFirstThenStopsTheOldListener) {
  TestApp t;
  auto first = t.call("syslog_start", {{"port", 0}}).json().get<std::uint16_t>();
  // The port in use: refused, the first listener goes on.
  auto again = t.call("syslog_start", {{"port", first}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error_text(), "Failed to bind UDP :" + std::to_string(first) + ": Address already in use");
  send_udp(first, "<13>still here");
  ASSERT_TRUE(t.sink().wait_for([](const Events& e) { return message_count(e) == 1; }));
  EXPECT_TRUE(t.sink().named("syslog://stopped").empty());

  // Another port: the new one answers, the old one ends with one stopped event.
  auto second = t.call("syslog_start", {{"port", 0}});
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.json().get<std::uint16_t>(), first);
  ASSERT_TRUE(t.sink().wait_for([](const Events& e) { return count(e, "syslog://stopped") == 1; }));
  send_udp(second.json().get<std::uint16_t>(), "<13>new");
  ASSERT_TRUE(t.sink().wait_for([](const Events& e) { return message_count(e) == 2; }));
  EXPECT_EQ(messages(t.sink().events())[1]["message"], "new");
}

// The listening socket's own drop counter ("d" of skmem in `ss`), or -1 when not found.
long socket_drops(std::uint16_t port) {
  auto out = vl::test::sh_out("ss -ulnmH 'sport = :" + std::to_string(port) + "'");
  auto at = out.find(",d");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 2));
}

// A datagram socket connected to the listener's port on loopback, as a flooding device's.
int flood_socket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
  return fd;
}

// Sends every line, up to 64 a system call, as flood senders do.
void send_lines(int fd, std::vector<std::string>& lines) {
  constexpr std::size_t kPerCall = 64;
  for (std::size_t i = 0; i < lines.size(); i += kPerCall) {
    mmsghdr msgs[kPerCall] = {};
    iovec iov[kPerCall];
    std::size_t n = std::min(kPerCall, lines.size() - i);
    for (std::size_t k = 0; k < n; ++k) {
      iov[k] = {lines[i + k].data(), lines[i + k].size()};
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    for (std::size_t sent = 0; sent < n;) {
      int r = ::sendmmsg(fd, msgs + sent, static_cast<unsigned>(n - sent), 0);
      ASSERT_GT(r, 0) << std::strerror(errno);
      sent += static_cast<std::size_t>(r);
    }
  }
}

// Waits until a list ends with `last`; the kernel dropped nothing on the way.
void expect_last_line_without_drops(TestApp& t, std::uint16_t port, const std::string& last) {
  ASSERT_TRUE(t.sink().wait_for([&](const Events& e) {
    auto m = messages(e);
    return !m.empty() && m.back()["message"] == last;
  }));
  EXPECT_EQ(socket_drops(port), 0);
}

// A burst far beyond a default socket buffer, sent as fast as the kernel takes it: nothing is
// dropped, and it reaches the interface as a few ordered lists, each a run of the newest lines.
// A frame's payload is the newest messages, oldest first, wherever the runs split them.
TEST(Syslog, FrameCarriesTheNewestMessagesInOrder) {
  struct Case {
    std::vector<std::size_t> runs;  // datagrams per received run
    std::size_t limit;
    std::size_t first;  // number of the first message sent
  };
  for (const Case& c : std::initializer_list<Case>{
           {{3}, 5, 0},
           {{0, 4, 0}, 4, 0},
           {{600, 600}, 1000, 200},
           {{1000, 1}, 1000, 1},
           {{1, 1000}, 1000, 1},
           {{999, 1, 1}, 1000, 1},
           {{64, 64, 64, 64}, 100, 156},
           {{5}, 0, 5},
           {{400, 400, 400, 400}, 1000, 600},
           {{2048, 2048, 7}, 1000, 3103},
       }) {
    std::vector<vl::DatagramRun> runs;
    std::size_t n = 0;
    for (auto size : c.runs) {
      auto& run = runs.emplace_back();
      for (std::size_t i = 0; i < size; ++i) run.add("<14>Dec 17 10:00:00 h app: m" + std::to_string(n++));
    }
    SCOPED_TRACE(::testing::Message() << "runs of " << ::testing::PrintToString(c.runs) << ", limit " << c.limit);
    auto expect_newest = [&](const Json& out) {
      ASSERT_EQ(out.size(), n - c.first);
      for (std::size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(out[k]["message"], "app: m" + std::to_string(c.first + k));
        EXPECT_EQ(out[k]["host"], "h");
      }
    };
    expect_newest(vl::parse_frame(runs, c.limit));
    if (c.limit != vl::kSyslogBatchLimit) continue;
    // Through the inbox, which lets older runs go as newer ones fill an event.
    vl::SyslogInbox inbox;
    for (auto& run : runs) inbox.put(run);
    auto frame = inbox.take();
    EXPECT_EQ(frame.received, n);
    expect_newest(vl::parse_frame(frame.runs));
    EXPECT_TRUE(inbox.take().runs.empty());
  }
}

TEST(Syslog, FloodIsReceivedWholeAndSentInFrames) {
  TestApp t;
  auto port = t.call("syslog_start", {{"port", 0}}).json().get<std::uint16_t>();
  // Several times what the kernel's buffer holds, sent at full speed. The sanitizer build's
  // listener reads several times slower than the sender writes, so there it is twice the buffer.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kCount = 20000;
#else
  constexpr int kCount = 100000;
#endif
  int fd = flood_socket(port);
  std::vector<std::string> lines;
  for (int i = 0; i < kCount; ++i) lines.push_back("<14>Dec 17 10:00:00 flood app[7]: line " + std::to_string(i));
  send_lines(fd, lines);
  ::close(fd);
  expect_last_line_without_drops(t, port, "app[7]: line " + std::to_string(kCount - 1));

  auto events = t.sink().named("syslog://message");
  EXPECT_LT(events.size(), 200u);  // lists per frame, never one event per datagram
  long previous = -1;
  for (const auto& ev : events) {
    ASSERT_TRUE(ev.payload.is_array());
    EXPECT_LE(ev.payload.size(), 1000u);
    for (std::size_t k = 0; k < ev.payload.size(); ++k) {
      auto text = ev.payload[k]["message"].get<std::string>();
      long n = std::stol(text.substr(text.rfind(' ') + 1));
      if (k) EXPECT_EQ(n, previous + 1) << "a list is one run of lines";
      EXPECT_GT(n, previous);
      previous = n;
    }
  }
  EXPECT_EQ(events.back().payload.back()["host"], "flood");
}

// A steady flood that fills every frame, then speeds up: the port is read often enough that the
// kernel's buffer never overflows, whether the datagrams are short or large (the kernel charges an
// 8,000-byte datagram about twice its size, so the buffer fills many times faster than with short
// lines at the same rate). Nothing is dropped, and the last list ends with the newest line.
TEST(Syslog, SteadyFloodIsReadWithoutLoss) {
  struct Stretch {
    int per_tick;  // datagrams every 10 ms
    int ticks;
  };
  struct Case {
    const char* name;
    std::size_t padding;  // bytes of text before each line's number
    std::vector<Stretch> stretches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"short lines, 50,000 a second then 150,000", 0, {{500, 200}, {1500, 100}}},
           {"8,000-byte lines, 5,000 a second then 15,000", 8000, {{50, 100}, {150, 50}}},
       }) {
    SCOPED_TRACE(c.name);
    TestApp t;
    auto port = t.call("syslog_start", {{"port", 0}}).json().get<std::uint16_t>();
    int fd = flood_socket(port);
    const std::string text = "app[7]: " + std::string(c.padding, 'x') + (c.padding ? " " : "") + "line ";
    long sent = 0;
    auto next = std::chrono::steady_clock::now();
    for (Stretch s : c.stretches) {
      for (int tick = 0; tick < s.ticks; ++tick) {
        std::vector<std::string> lines;
        for (int k = 0; k < s.per_tick; ++k)
          lines.push_back("<14>Dec 17 10:00:00 steady " + text + std::to_string(sent + k));
        send_lines(fd, lines);
        sent += s.per_tick;
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    }
    ::close(fd);
    expect_last_line_without_drops(t, port, text + std::to_string(sent - 1));
    long previous = -1;
    for (const auto& m : messages(t.sink().named("syslog://message"))) {
      const auto& line = m["message"].get_ref<const std::string&>();
      long n = std::stol(line.substr(line.rfind(' ') + 1));
      EXPECT_GT(n, previous) << "nothing older comes after something newer";
      previous = n;
    }
  }
}

TEST(Syslog, LowPortFailureCarriesTheHint) {
  asio::io_context io;
  asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  // Find a free port below 1024 and hold it, so the bind fails the same way for anyone.
  std::uint16_t low = 0;
  for (std::uint16_t p = 900; p < 1000 && !low; ++p) {
    asio::ip::udp::socket s(io, asio::ip::udp::v4());
    asio::error_code ec;
    s.bind({asio::ip::address_v4::any(), p}, ec);
    if (!ec) {
      holder = std::move(s);
      low = p;
    }
  }
  ASSERT_NE(low, 0);
  TestApp t;
  auto out = t.call("syslog_start", {{"port", low}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error_text(), "Failed to bind UDP :" + std::to_string(low) +
                                  ": Address already in use \xE2\x80\x94 ports below 1024 need admin/root.");
}

}  // namespace
