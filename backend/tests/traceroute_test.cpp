#include "support/mtr_netns.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"
#include "traceroute/traceroute.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vl::Json;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Real Linux traceroute output and Windows tracert output go through the same line rules.
TEST(Traceroute, ParsesBothOutputForms) {
  for (const char* name : {"linux", "windows"}) {
    std::string dir = std::string(VORLINDE_TEST_FIXTURES) + "/traceroute/";
    std::istringstream in(slurp(dir + name + ".txt"));
    Json got = Json::array();
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (auto hop = vl::parse_tracert_line(line)) got.push_back(hop->to_json());
    }
    EXPECT_EQ(got, Json::parse(slurp(dir + name + ".json"))) << name << "\n" << got.dump(1);
  }
}

TEST(Traceroute, LineRules) {
  struct Case {
    const char* line;
    const char* want;  // JSON of the hop, or "null"
  } cases[] = {
      {"", "null"},
      {"   ", "null"},
      {"traceroute to x (1.2.3.4), 30 hops max", "null"},
      {"4294967296  1.1.1.1", "null"},  // overflows 32 bits
      {"-1 a", "null"},
      {"+3  9", R"({"hop":3,"hostname":"*","ip":"*","latencies":[]})"},
      {"2  ab2cd.example (10.0.0.1)  1 ms", R"({"hop":2,"hostname":"ab2cd.example","ip":"10.0.0.1","latencies":["1 ms"]})"},
      {"2  fe80::1 ms", R"({"hop":2,"hostname":"*","ip":"*","latencies":["fe80::1 ms"]})"},
      // Non-ASCII digits count as numeric: an address in Arabic-Indic digits is an address.
      {"5  \xd9\xa1\xd9\xa2.\xd9\xa3", R"({"hop":5,"hostname":"\u0661\u0662.\u0663","ip":"\u0661\u0662.\u0663","latencies":[]})"},
      {"7  Zeitüberschreitung", R"({"hop":7,"hostname":"Zeitüberschreitung","ip":"Zeitüberschreitung","latencies":[]})"},
  };
  for (const auto& c : cases) {
    auto hop = vl::parse_tracert_line(c.line);
    Json got = hop ? hop->to_json() : Json(nullptr);
    EXPECT_EQ(got, Json::parse(c.want)) << c.line;
  }
  EXPECT_EQ(vl::traceroute_argv("-x"), (std::vector<std::string>{"traceroute", "--", "-x"}));
}

TEST(Traceroute, TracesLoopbackThenStops) {
  vl::test::TestApp t;
  EXPECT_EQ(t.call("start_traceroute", {{"options", {{"host", "  "}}}}).error_text(), "Host is required");
  EXPECT_EQ(t.call("start_traceroute", {{"options", Json::object()}}).error_text(),
            "invalid args `options` for command `start_traceroute`: missing field `host`");
  auto out = t.call("start_traceroute", {{"options", {{"host", " 127.0.0.1 "}}}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) {
    bool stopped = false, hop = false;
    for (const auto& e : evs) {
      stopped |= e.name == "traceroute://stopped";
      hop |= e.name == "traceroute://update";
    }
    return stopped && hop;
  }));
  auto hops = t.sink().named("traceroute://update");
  ASSERT_EQ(hops.size(), 1u);
  EXPECT_EQ(hops[0].payload["hop"], 1);
  EXPECT_EQ(hops[0].payload["ip"], "127.0.0.1");
  EXPECT_EQ(hops[0].payload["latencies"].size(), 3u);
  EXPECT_EQ(t.sink().named("traceroute://stopped").size(), 1u);
}

// A target the program refuses (an option word, or a name that does not resolve) ends with the
// program's own reason before "stopped", not with a silent empty result. The namespace has no
// route anywhere, so the name lookups fail at once without leaving the machine.
TEST(Traceroute, RefusedTargetSaysWhy) {
  std::string ns = "vltre" + std::to_string(::getpid());
  struct Cleanup {
    std::string ns;
    ~Cleanup() { vl::test::sh("ip netns del " + ns + " 2>/dev/null"); }
  } cleanup{ns};
  ASSERT_EQ(vl::test::sh("set -e; ip netns add " + ns + "; ip -n " + ns + " link set lo up"), 0);
  vl::test::EnterNetns in(ns);
  for (const char* target : {"-n", "--help", "no-such-host.invalid"}) {
    vl::test::TestApp t;
    auto out = t.call("start_traceroute", {{"options", {{"host", target}}}});
    ASSERT_TRUE(out.ok()) << out.error_text();
    ASSERT_TRUE(t.sink().wait_for([](auto& evs) {
      for (const auto& e : evs)
        if (e.name == "traceroute://stopped") return true;
      return false;
    })) << target;
    auto errors = t.sink().named("traceroute://error");
    ASSERT_EQ(errors.size(), 1u) << target;
    std::string message = errors[0].payload["message"].get<std::string>();
    EXPECT_EQ(message.rfind(std::string(target) + ": ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_TRUE(t.sink().named("traceroute://update").empty()) << target;
    // The reason comes before the end.
    const auto& all = t.sink().events();
    auto at = [&](const char* name) {
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].name == name) return i;
      return all.size();
    };
    EXPECT_LT(at("traceroute://error"), at("traceroute://stopped")) << target;
  }
}

// A trace toward a silent address (nobody answers ARP on the far end of the veth) runs long; a stop kills it without a "stopped" event.
TEST(Traceroute, StopKillsTheProgramSilently) {
  std::string ns = "vltr" + std::to_string(::getpid());
  struct Cleanup {
    std::string ns;
    ~Cleanup() { vl::test::sh("ip netns del " + ns + " 2>/dev/null"); }
  } cleanup{ns};
  ASSERT_EQ(vl::test::sh("set -e; ip netns add " + ns + "; ip -n " + ns + " link set lo up; ip -n " + ns +
                         " link add d0 type veth peer name d1; ip -n " + ns + " addr add 10.202.0.1/24 dev d0; ip -n " + ns +
                         " link set d0 up; ip -n " + ns + " link set d1 up"),
            0);
  vl::test::EnterNetns in(ns);
  vl::test::TestApp t;
  ASSERT_TRUE(t.call("start_traceroute", {{"options", {{"host", "10.202.0.9"}}}}).ok());
  // The namespace holds this test's own threads too: look for the program by name.
  auto tracers = [&] {
    return vl::test::sh_out("for p in $(ip netns pids " + ns + "); do cat /proc/$p/comm 2>/dev/null; done | grep -c traceroute");
  };
  EXPECT_TRUE(vl::test::eventually([&] { return tracers() == "1\n"; })) << tracers();
  ASSERT_TRUE(t.call("stop_traceroute").ok());
  EXPECT_TRUE(vl::test::eventually([&] { return tracers() == "0\n"; })) << tracers();
  t.app().state<vl::TracerouteManager>().threads.join_all();  // the session's readers have ended
  EXPECT_TRUE(t.sink().named("traceroute://stopped").empty());
  EXPECT_TRUE(t.call("stop_traceroute").ok());
}

}  // namespace
