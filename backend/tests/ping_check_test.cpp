#include "ping/ping_check.hpp"
#include "support/mtr_netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PingCheck, ReadsTheTimeFigure) {
  struct Case {
    const char* output;
    std::optional<double> want;
  } cases[] = {
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms", 0.045},
      {"Reply from 192.0.2.1: bytes=32 time=12ms TTL=57", 12},
      {"Reply from 192.0.2.1: bytes=32 time<1ms TTL=128", 1},
      {"Reply from 192.0.2.1: bytes=32 TIME=7ms TTL=57", 7},
      {"time=0.5ms", 0.5},
      {"a time<3ms then time=9ms", 9},  // "time=" is looked for first
      {"Antwort von 192.0.2.1: Bytes=32 Zeit=4ms TTL=57", std::nullopt},
      {"time=ms", std::nullopt},
      {"time=1.2.3ms", std::nullopt},
      {"time=\xd9\xa3ms", std::nullopt},  // a numeric character that is not a decimal figure here
  };
  for (const auto& c : cases) EXPECT_EQ(vl::ping_time_from_output(c.output), c.want) << c.output;
  EXPECT_EQ(vl::ping_check_argv("-x"), (std::vector<std::string>{"ping", "-c", "1", "-W", "2", "--", "-x"}));
}

TEST(PingCheck, LoopbackAnswersItsLatency) {
  vl::test::TestApp t;
  auto out = t.call("ping_check", {{"host", " 127.0.0.1 "}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  ASSERT_TRUE(out.json().is_number_float());
  EXPECT_GT(out.json().get<double>(), 0.0);
  EXPECT_LT(out.json().get<double>(), 2000.0);
  EXPECT_EQ(t.call("ping_check", {{"host", " \t"}}).error_text(), "Host is empty");
  EXPECT_EQ(t.call("ping_check", {}).error_text(), "command ping_check missing required key host");
}

TEST(PingCheck, UnreachableHostFails) {
  // A namespace with only loopback: no route anywhere, so nothing leaves it.
  std::string ns = "vlpc" + std::to_string(::getpid());
  struct Cleanup {
    std::string ns;
    ~Cleanup() { vl::test::sh("ip netns del " + ns + " 2>/dev/null"); }
  } cleanup{ns};
  ASSERT_EQ(vl::test::sh("ip netns add " + ns + " && ip -n " + ns + " link set lo up"), 0);
  vl::test::EnterNetns in(ns);
  vl::test::TestApp t;
  EXPECT_EQ(t.call("ping_check", {{"host", "10.203.0.1"}}).error_text(), "Ping failed");
}

}  // namespace
