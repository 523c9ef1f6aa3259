#include "lib/text.hpp"
#include "ping/ping.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace {

using vl::test::RecordedEvent;

TEST(Ping, ArgvMapsOptions) {
  vl::PingOptions o;
  EXPECT_EQ(vl::ping_argv("h", o), (std::vector<std::string>{"ping", "-O", "--", "h"}));
  o.count = 4;
  EXPECT_EQ(vl::ping_argv("h", o), (std::vector<std::string>{"ping", "-O", "-c", "4", "--", "h"}));
  o.count.reset();
  o.packet_size = 1400;
  EXPECT_EQ(vl::ping_argv("-h", o), (std::vector<std::string>{"ping", "-O", "-s", "1400", "--", "-h"}));
}

TEST(Ping, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(vl::trim_unicode("  192.0.2.1\t"), "192.0.2.1");
  EXPECT_EQ(vl::trim_unicode("\xC2\xA0h\xE3\x80\x80"), "h");
  EXPECT_EQ(vl::trim_unicode(" \xE2\x80\x83 "), "");
  EXPECT_EQ(vl::trim_unicode("a b"), "a b");
}

int count_replies(const std::vector<RecordedEvent>& evs) {
  int n = 0;
  for (const auto& e : evs)
    if (e.name == "ping://data" && e.payload.get<std::string>().find("bytes from") != std::string::npos) ++n;
  return n;
}

TEST(Ping, CountedRunOnLoopbackEndsWithStopped) {
  vl::test::TestApp t;
  auto out = t.call("start_ping", {{"options", {{"host", " 127.0.0.1 "}, {"count", 3}}}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_TRUE(out.json().is_null());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) {
    bool stopped = false;
    for (auto& e : evs) stopped |= e.name == "ping://stopped";
    return stopped && count_replies(evs) == 3;
  })) << "no three replies and stop";
  EXPECT_EQ(t.sink().named("ping://stopped").size(), 1u);
  EXPECT_TRUE(t.sink().named("ping://stopped")[0].payload.is_null());
}

// The interface the pings leave through disappears: the output goes on saying that no answer
// came, instead of falling silent.
TEST(Ping, InterfaceGoneIsReportedNotSilent) {
  vl::test::NetNs here("pinggone"), there("pinggonefar");
  ASSERT_TRUE(here.ok() && there.ok());
  ASSERT_TRUE(vl::test::link_veth(here, "g0", "10.203.1.2/24", there, "g1", "10.203.1.1/24"));
  vl::test::NsEnter in(here);
  ASSERT_TRUE(in.ok());
  vl::test::TestApp t;
  ASSERT_TRUE(t.call("start_ping", {{"options", {{"host", "10.203.1.1"}}}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return count_replies(evs) >= 1; }));
  ASSERT_EQ(here.run("ip link del g0"), 0);
  auto gone = t.sink().events().size();
  bool told = t.sink().wait_for(
      [&](auto& evs) {
        for (std::size_t i = gone; i < evs.size(); ++i)
          if (evs[i].name == "ping://data" && evs[i].payload.template get<std::string>().find("no answer") != std::string::npos)
            return true;
        return false;
      },
      std::chrono::seconds(5));
  EXPECT_TRUE(told) << t.sink().events().size() - gone << " lines since the interface went";
  ASSERT_TRUE(t.call("stop_ping").ok());
  t.app().state<vl::PingManager>().threads.join_all();
}

TEST(Ping, StopEndsSessionWithoutStoppedEvent) {
  vl::test::TestApp t;
  ASSERT_TRUE(t.call("start_ping", {{"options", {{"host", "127.0.0.1"}}}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return count_replies(evs) >= 1; }));
  ASSERT_TRUE(t.call("stop_ping").ok());
  auto after = t.sink().events().size();
  t.app().state<vl::PingManager>().threads.join_all();  // the program and its readers have ended
  auto evs = t.sink().events();
  // At most one late line per reader thread, and never a stopped event.
  EXPECT_LE(evs.size(), after + 2);
  EXPECT_TRUE(t.sink().named("ping://stopped").empty());
  EXPECT_TRUE(t.call("stop_ping").ok());  // stopping again is fine
}

TEST(Ping, NewStartSilencesOldSession) {
  vl::test::TestApp t;
  ASSERT_TRUE(t.call("start_ping", {{"options", {{"host", "127.0.0.1"}}}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return count_replies(evs) >= 1; }));
  ASSERT_TRUE(t.call("start_ping", {{"options", {{"host", "127.0.0.2"}, {"count", 2}}}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) {
    for (auto& e : evs)
      if (e.name == "ping://stopped") return true;
    return false;
  }));
  t.app().state<vl::PingManager>().threads.join_all();
  // After the second session's first line, nothing of the first one arrives.
  auto evs = t.sink().events();
  bool second_started = false;
  for (auto& e : evs) {
    if (e.name != "ping://data") continue;
    auto line = e.payload.get<std::string>();
    if (line.find("127.0.0.2") != std::string::npos) second_started = true;
    if (second_started) {
      EXPECT_EQ(line.find("from 127.0.0.1:"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(second_started);
  EXPECT_EQ(t.sink().named("ping://stopped").size(), 1u);
}

TEST(Ping, BadInputs) {
  vl::test::TestApp t;
  EXPECT_EQ(t.call("start_ping", {{"options", {{"host", " \t "}}}}).error_text(), "Host is required");
  EXPECT_EQ(t.call("start_ping", {{"options", {{"count", 1}}}}).error_text(),
            "invalid args `options` for command `start_ping`: missing field `host`");
  EXPECT_EQ(t.call("start_ping", {}).error_text(), "command start_ping missing required key options");
  EXPECT_EQ(t.call("start_ping", {{"options", {{"host", "127.0.0.1"}, {"count", 0}}}}).error_text(),
            "Count must be at least 1");
  // Sizes are passed unchecked: the program's own complaint arrives as data, then the stop.
  // The stop may come before the last line: wait for both.
  ASSERT_TRUE(t.call("start_ping", {{"options", {{"host", "127.0.0.1"}, {"count", 1}, {"packetSize", 4294967295u}}}}).ok());
  EXPECT_TRUE(t.sink().wait_for([](const std::vector<RecordedEvent>& evs) {
    bool stopped = false, complaint = false;
    for (auto& e : evs) {
      stopped |= e.name == "ping://stopped";
      complaint |= e.name == "ping://data" && e.payload.template get<std::string>().find("invalid") != std::string::npos;
    }
    return stopped && complaint;
  }));
}

}  // namespace
