#include "mtr/engine.hpp"
#include "mtr/hop_stats.hpp"
#include "mtr/mtr.hpp"
#include "platform/os_error.hpp"
#include "support/mtr_netns.hpp"
#include "support/netns.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>

#include <cmath>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vl::Json;
using vl::mtr::ProbeSample;
using vl::test::RecordedEvent;

asio::ip::address ip(const char* s) { return asio::ip::make_address(s); }

// ---------------------------------------------------------------------------------------------
// Per-hop statistics: rounds in, figures out.

ProbeSample ans(std::uint8_t ttl, double rtt, const char* host) { return {rtt, ttl, ip(host)}; }
ProbeSample lost(std::uint8_t ttl) { return {std::nullopt, ttl, std::nullopt}; }

struct Round {
  std::vector<ProbeSample> samples;
  std::uint8_t largest;
};

const auto kTarget = ip("10.9.9.9");

Json run_rounds(const std::vector<Round>& rounds) {
  vl::mtr::MtrStats st;
  for (const auto& r : rounds) vl::mtr::fold_round(st, r.samples, r.largest, kTarget);
  return vl::mtr::make_update(st, "t", kTarget.to_string());
}

Json hop(const Json& update, int ttl) {
  for (const auto& h : update["hops"])
    if (h["ttl"] == ttl) return h;
  return nullptr;
}

std::vector<int> ttls(const Json& update) {
  std::vector<int> out;
  for (const auto& h : update["hops"]) out.push_back(h["ttl"]);
  return out;
}

TEST(MtrStats, TargetBoundsThePath) {
  // Routers at 1-3, the target at 4; the probes 5-20, sent before its answer, hit the target too.
  Round r{{ans(1, 1, "10.0.0.1"), ans(2, 2, "10.0.0.2"), ans(3, 3, "10.0.0.3")}, 4};
  for (int t = 4; t <= 20; ++t) r.samples.push_back(ans(static_cast<std::uint8_t>(t), 4, "10.9.9.9"));
  auto u = run_rounds({r});
  EXPECT_EQ(ttls(u), (std::vector<int>{1, 2, 3, 4}));
  for (const auto& h : u["hops"]) {
    EXPECT_EQ(h["sent"], 1);
    EXPECT_EQ(h["recv"], 1);
  }
  EXPECT_EQ(u["round"], 1);
  EXPECT_EQ(hop(u, 4)["hosts"], Json::array({"10.9.9.9"}));

  // A later round without the target, whose largest TTL is 3: the remembered target TTL 6 holds.
  Round first{{ans(1, 1, "10.0.0.1"), ans(6, 6, "10.9.9.9"), ans(7, 6, "10.9.9.9")}, 6};
  Round silent{{lost(1), lost(2), lost(3), lost(4), lost(5), lost(6), lost(7), lost(8)}, 3};
  auto u2 = run_rounds({first, silent});
  EXPECT_EQ(ttls(u2), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(hop(u2, 6)["sent"], 2);
  EXPECT_EQ(hop(u2, 6)["recv"], 1);
  EXPECT_EQ(hop(u2, 6)["lossPct"], 50.0);

  // Nothing answered and largest 0: every probed TTL is kept.
  auto u3 = run_rounds({{{lost(1), lost(2), lost(3)}, 0}});
  EXPECT_EQ(ttls(u3), (std::vector<int>{1, 2, 3}));
}

// The own stack's unreachable ends the path at its TTL, also in the rounds that do not know it
// (hops probed before it was known are no longer listed), until a host beyond answers.
TEST(MtrStats, UnreachableEndHoldsUntilSomethingBeyondAnswers) {
  vl::mtr::MtrStats st;
  vl::mtr::fold_round(st, {lost(1), lost(2), lost(3)}, 0, kTarget);
  vl::mtr::fold_round(st, {{std::nullopt, 1, ip("10.0.0.9")}, lost(2), lost(3)}, 0, kTarget, 1);
  vl::mtr::fold_round(st, {lost(1), lost(2), lost(3)}, 0, kTarget);
  auto u = vl::mtr::make_update(st, "t", kTarget.to_string());
  EXPECT_EQ(ttls(u), (std::vector<int>{1}));
  EXPECT_EQ(hop(u, 1)["unreachable"], true);
  EXPECT_EQ(hop(u, 1)["sent"], 3);
  EXPECT_EQ(hop(u, 1)["hosts"], Json::array({"10.0.0.9"}));

  vl::mtr::fold_round(st, {lost(1), ans(2, 3, "10.0.0.2"), lost(3)}, 3, kTarget);
  u = vl::mtr::make_update(st, "t", kTarget.to_string());
  EXPECT_EQ(ttls(u), (std::vector<int>{1, 2, 3}));
  for (const auto& h : u["hops"]) EXPECT_EQ(h["unreachable"], false);
}

TEST(MtrStats, PerHopFigures) {
  struct Case {
    const char* name;
    std::vector<double> rtts;  // NAN: a lost probe
    Json want;                 // the expected fields (others unchecked)
  };
  double nan = std::nan("");
  std::vector<Case> cases = {
      {"never answers", {nan, nan},
       {{"hosts", Json::array()}, {"sent", 2}, {"recv", 0}, {"lossPct", 100.0}, {"lastMs", nullptr},
        {"avgMs", nullptr}, {"bestMs", nullptr}, {"worstMs", nullptr}, {"stddevMs", nullptr},
        {"jitterMs", nullptr}, {"spark", Json::array()}}},
      {"one answer", {7.5},
       {{"lossPct", 0.0}, {"lastMs", 7.5}, {"avgMs", 7.5}, {"bestMs", 7.5}, {"worstMs", 7.5}, {"stddevMs", 0.0},
        {"jitterMs", nullptr}, {"spark", {7.5}}}},
      {"10 20 10", {10, 20, 10},
       {{"lastMs", 10.0}, {"bestMs", 10.0}, {"worstMs", 20.0}, {"jitterMs", 10.0},
        {"stddevMs", std::sqrt(200.0 / 9.0)}}},
      {"loss in between", {4, nan, 8, nan},
       {{"sent", 4}, {"recv", 2}, {"lossPct", 50.0}, {"avgMs", 6.0}, {"jitterMs", 4.0}, {"spark", {4.0, 8.0}}}},
  };
  for (const auto& c : cases) {
    std::vector<Round> rounds;
    for (double r : c.rtts)
      rounds.push_back({{std::isnan(r) ? lost(1) : ans(1, r, "10.0.0.1")}, 1});
    auto h = hop(run_rounds(rounds), 1);
    for (const auto& [k, v] : c.want.items()) {
      if (v.is_number_float() && h[k].is_number())
        EXPECT_NEAR(h[k].get<double>(), v.get<double>(), 1e-9) << c.name << " " << k;
      else
        EXPECT_EQ(h[k], v) << c.name << " " << k;
    }
  }
}

TEST(MtrStats, RingsHostsAndKeyOrder) {
  std::vector<Round> rounds;
  for (int i = 1; i <= 300; ++i)
    rounds.push_back({{ans(1, i, i % 2 ? "10.0.0.1" : "2001:db8::1")}, 1});
  auto u = run_rounds(rounds);
  auto h = hop(u, 1);
  EXPECT_EQ(h["hosts"], Json::array({"10.0.0.1", "2001:db8::1"}));
  ASSERT_EQ(h["spark"].size(), 60u);
  EXPECT_EQ(h["spark"][0], 241.0);
  EXPECT_EQ(h["spark"][59], 300.0);
  EXPECT_DOUBLE_EQ(h["avgMs"].get<double>(), 150.5);                       // all 300, not the ring
  EXPECT_NEAR(h["stddevMs"].get<double>(), std::sqrt((300.0 * 300 - 1) / 12), 1e-9);
  EXPECT_DOUBLE_EQ(h["jitterMs"].get<double>(), 1.0);

  std::vector<std::string> keys, want{"ttl",    "hosts",  "sent",     "recv",     "lossPct", "lastMs",
                                      "avgMs",  "bestMs", "worstMs", "stddevMs", "jitterMs", "spark",
                                      "unreachable"};
  for (const auto& [k, v] : h.items()) keys.push_back(k);
  EXPECT_EQ(keys, want);
  keys.clear();
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "targetIp", "round", "hops"}));
  EXPECT_EQ(u["round"], 300);

  // The jitter is taken over the newest 256 samples: a spike that is the 256th newest still counts
  // (one step up and one down from 10 ms, over 255 steps), one that is the 257th no longer does.
  for (auto [spike_round, jitter] : {std::pair{45, 990.0 / 255}, std::pair{44, 0.0}}) {
    std::vector<Round> flat;
    for (int i = 1; i <= 300; ++i) flat.push_back({{ans(1, i == spike_round ? 1000 : 10, "10.0.0.1")}, 1});
    SCOPED_TRACE(spike_round);
    EXPECT_DOUBLE_EQ(hop(run_rounds(flat), 1)["jitterMs"].get<double>(), jitter);
  }
}

// ---------------------------------------------------------------------------------------------
// The round rule over a scripted network with a simulated clock.

class ScriptedNetwork : public vl::mtr::ProbeNetwork {
 public:
  // ttl -> (answering host, delay); TTLs not listed stay silent.
  std::map<int, std::pair<asio::ip::address, std::chrono::milliseconds>> script;
  std::vector<int> sent_ttls;
  int empty_waits = 0;  // receives that ended with nothing

  bool send(const vl::mtr::Probe& p) override {
    sent_ttls.push_back(p.ttl);
    if (auto it = script.find(p.ttl); it != script.end())
      due_.insert({now_ + it->second.second, {p.sequence, it->second.first, now_ + it->second.second}});
    return true;
  }
  std::optional<vl::mtr::ProbeReply> receive(std::chrono::milliseconds timeout) override {
    if (!due_.empty() && due_.begin()->first <= now_ + timeout) {
      auto r = due_.begin()->second;
      now_ = std::max(now_, due_.begin()->first);
      due_.erase(due_.begin());
      return r;
    }
    now_ += timeout;
    ++empty_waits;
    return std::nullopt;
  }
  vl::mtr::WallTime now() override { return now_; }
  vl::mtr::WallTime start() const { return start_; }

 private:
  vl::mtr::WallTime start_ = vl::mtr::WallTime{} + std::chrono::hours(1000);
  vl::mtr::WallTime now_ = start_;
  std::multimap<vl::mtr::WallTime, vl::mtr::ProbeReply> due_;
};

TEST(MtrEngine, RoundRules) {
  vl::mtr::TracerConfig cfg;
  cfg.target = kTarget;

  {  // Nothing answers: TTL 1-23 are probed, the round runs its full second.
    ScriptedNetwork net;
    auto r = vl::mtr::run_round(cfg, net);
    EXPECT_EQ(net.sent_ttls.size(), 23u);
    EXPECT_EQ(r.largest_ttl, 0);
    EXPECT_GT(net.now() - net.start(), 1000ms);
    for (const auto& p : r.probes) EXPECT_EQ(p.status, vl::mtr::ProbeStatus::Awaited);
  }
  {  // Routers to 10 answer, the target is silent: the window follows, the largest TTL is 11.
    ScriptedNetwork net;
    for (int t = 1; t <= 10; ++t) net.script[t] = {ip(("10.0.0." + std::to_string(t)).c_str()), 5ms};
    auto r = vl::mtr::run_round(cfg, net);
    EXPECT_EQ(r.largest_ttl, 11);
    EXPECT_EQ(net.sent_ttls.back(), 30);  // 10 + 24 > max TTL 30
    EXPECT_GT(net.now() - net.start(), 1000ms);
  }
  {  // The target answers at 3: the round ends after 400 ms plus the grace, with 3 as largest.
    ScriptedNetwork net;
    net.script[1] = {ip("10.0.0.1"), 2ms};
    net.script[2] = {ip("10.0.0.2"), 3ms};
    for (int t = 3; t <= 30; ++t) net.script[t] = {kTarget, 4ms};
    auto r = vl::mtr::run_round(cfg, net);
    EXPECT_EQ(r.largest_ttl, 3);
    // The answers of 1 and 2 open the window to 24 and 25; once the target answered, nothing more.
    EXPECT_EQ(net.sent_ttls.back(), 25);
    auto took = net.now() - net.start();
    EXPECT_GT(took, 400ms);
    EXPECT_LT(took, 600ms);
    ASSERT_GE(r.probes.size(), 3u);
    EXPECT_EQ(r.probes[2].status, vl::mtr::ProbeStatus::Complete);
    EXPECT_EQ(r.probes[2].received - r.probes[2].sent, 4ms);
    // With every probe answered, the rest of the round is one wait, not forty of the read time-out.
    EXPECT_LE(net.empty_waits, 2);
  }
  {  // A late answer from another host at or past the target's TTL cancels it.
    ScriptedNetwork net;
    net.script[2] = {kTarget, 2ms};
    net.script[3] = {ip("10.0.0.3"), 50ms};
    auto r = vl::mtr::run_round(cfg, net);
    EXPECT_EQ(r.largest_ttl, 4);  // highest answering TTL 3, plus one
  }
  cfg.max_ttl = 255;
  EXPECT_THROW(vl::mtr::validate_config(cfg), vl::mtr::EngineError);
}

// A link-local target carries the interface it is reached through; the answers that come back
// carry none. They are the target all the same.
TEST(MtrStats, LinkLocalTargetIsRecognisedWithoutItsScope) {
  const auto target = ip("fe80::1%lo");
  ASSERT_NE(target.to_v6().scope_id(), 0u);
  vl::mtr::MtrStats st;
  std::vector<ProbeSample> round;
  for (int t = 1; t <= 5; ++t) round.push_back(ans(static_cast<std::uint8_t>(t), 1, "fe80::1"));
  vl::mtr::fold_round(st, round, 0, target);
  EXPECT_EQ(st.target_ttl, std::optional<std::uint8_t>(1));
  EXPECT_EQ(ttls(vl::mtr::make_update(st, "t", "fe80::1")), (std::vector<int>{1}));

  // The round itself ends on the target's answer, with its TTL as the largest.
  vl::mtr::TracerConfig cfg;
  cfg.target = target;
  ScriptedNetwork net;
  for (int t = 1; t <= 23; ++t) net.script[t] = {ip("fe80::1"), 1ms};
  auto r = vl::mtr::run_round(cfg, net);
  EXPECT_EQ(r.largest_ttl, 1);
  EXPECT_LT(net.now() - net.start(), 600ms);
}

// ---------------------------------------------------------------------------------------------
// Through the dispatcher.

TEST(Mtr, StartChecksItsArguments) {
  vl::test::TestApp t;
  EXPECT_EQ(t.call("start_mtr", {{"target", " \t"}, {"options", Json::object()}}).error_text(),
            "A target host or IP is required");
  EXPECT_EQ(t.call("start_mtr", {{"target", "x"}, {"options", {{"maxTtl", 300}}}}).error_text(),
            "invalid args `options` for command `start_mtr`: invalid value: integer `300`, expected u8");
  EXPECT_EQ(t.call("start_mtr", {{"target", "x"}}).error_text(), "command start_mtr missing required key options");
}

// The settings are checked once, before any socket opens: a setting the tracer cannot run with is
// the answer to `start_mtr` itself, and no session starts (no worker, no event).
TEST(Mtr, BadSettingsAreTheAnswerToStart) {
  vl::test::TestApp t;
  EXPECT_EQ(t.call("start_mtr", {{"target", "127.0.0.1"}, {"options", {{"maxTtl", 255}}}}).error_text(),
            "max_ttl 255 > 254");
  EXPECT_EQ(t.call("start_mtr", {{"target", "127.0.0.1"}, {"options", {{"interfaceName", "vlnope0"}}}}).error_text(),
            "No network interface is named 'vlnope0'");
  t.app().state<vl::MtrManager>().threads.join_all();  // every worker started so far has ended
  EXPECT_TRUE(t.sink().events().empty()) << t.sink().events()[0].name;
}

// An IP literal is taken without a lookup; a name gets the preferred family when it has one. (In a
// namespace of its own, so that the sessions these start send nothing out.)
TEST(Mtr, StartAnswersTheTargetAddress) {
  vl::test::NetNs ns("mtr");
  ASSERT_TRUE(ns.ok());
  vl::test::NsEnter in(ns);
  vl::test::TestApp t;
  const Json unprivileged = {{"unprivileged", true}};
  auto out = t.call("start_mtr", {{"target", " 192.0.2.7 "}, {"options", unprivileged}});
  ASSERT_TRUE(out.ok()) << out.error_text();
  EXPECT_EQ(out.json(), "192.0.2.7");

  Json v6 = unprivileged;
  v6["preferIpv6"] = true;
  out = t.call("start_mtr", {{"target", "localhost"}, {"options", v6}});
  // The hosts file may or may not list ::1 for localhost: without it, IPv4 is the fallback.
  EXPECT_TRUE(out.json() == "::1" || out.json() == "127.0.0.1") << out.json();
  out = t.call("start_mtr", {{"target", "localhost"}, {"options", unprivileged}});
  EXPECT_EQ(out.json(), "127.0.0.1");
  ASSERT_TRUE(t.call("stop_mtr").ok());
  t.app().state<vl::MtrManager>().threads.join_all();
}

// Whether an error offers the ways around missing rights follows the failed call's error number,
// never the words: an I/O error ("os error 5") or a missing device is not about rights.
TEST(Mtr, ErrorPayloadNeedsPrivilegeOnlyForRefusedRights) {
  struct Case {
    const char* what;
    int err;
    bool needs;
  } cases[] = {{"Failed to open raw ICMP socket", EPERM, true},
               {"Failed to open raw UDP socket", EACCES, true},
               {"Failed to send probe", EIO, false},
               {"Failed to bind to interface 'nope0'", ENODEV, false},
               {"Failed to wait for replies", ENOMEM, false}};
  for (const auto& c : cases) {
    std::string text = std::string(c.what) + ": " + vl::os_error_text(c.err);
    auto p = vl::mtr::error_payload(vl::mtr::EngineError(text, c.err));
    EXPECT_EQ(p.dump(), Json({{"message", text}, {"needsPrivilege", c.needs}}).dump());
  }
  // A refused setting is no system call at all.
  EXPECT_EQ(vl::mtr::error_payload(vl::mtr::EngineError("max_ttl 255 > 254"))["needsPrivilege"], false);
}

bool has(const std::vector<RecordedEvent>& evs, const char* name) {
  for (const auto& e : evs)
    if (e.name == name) return true;
  return false;
}

// Clears CAP_NET_RAW from the calling thread's effective set (threads started later inherit it).
class WithoutRawSockets {
 public:
  WithoutRawSockets() {
    ::syscall(SYS_capget, &hdr_, saved_);
    __user_cap_data_struct data[2] = {saved_[0], saved_[1]};
    data[0].effective &= ~(1u << CAP_NET_RAW);
    ::syscall(SYS_capset, &hdr_, data);
  }
  ~WithoutRawSockets() { ::syscall(SYS_capset, &hdr_, saved_); }

 private:
  __user_cap_header_struct hdr_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

TEST(Mtr, WithoutRawSocketRightsReportsNeedsPrivilege) {
  WithoutRawSockets drop;
  vl::test::TestApp t;
  ASSERT_TRUE(t.call("start_mtr", {{"target", "127.0.0.1"}, {"options", Json::object()}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return has(evs, "mtr://error"); }));
  auto e = t.sink().named("mtr://error")[0].payload;
  EXPECT_NE(e["message"].get<std::string>().find("Operation not permitted"), std::string::npos) << e.dump();
  EXPECT_EQ(e["needsPrivilege"], true);
}

// A real path of three hops through namespaces: each protocol and family finds both routers
// and the target, and a stop ends the session with its last update and one "mtr://stopped".
TEST(Mtr, TracesThreeHopsThroughNamespaces) {
  vl::test::NetnsTopology topo;
  vl::test::EnterNetns in(topo.client);
  vl::test::TestApp t;
  const std::string link_local = "fe80::a%" + topo.client_link;
  struct Case {
    std::string target;
    const char* protocol;
    std::vector<std::string> hops;
  } cases[] = {
      {"10.201.3.2", "icmp", {"10.201.1.1", "10.201.2.2", "10.201.3.2"}},
      {"10.201.3.2", "udp", {"10.201.1.1", "10.201.2.2", "10.201.3.2"}},
      {"10.201.3.2", "tcp", {"10.201.1.1", "10.201.2.2", "10.201.3.2"}},
      {"fd01:3::2", "icmp", {"fd01:1::1", "fd01:2::2", "fd01:3::2"}},
      {"fd01:3::2", "udp", {"fd01:1::1", "fd01:2::2", "fd01:3::2"}},
      {"fd01:3::2", "tcp", {"fd01:1::1", "fd01:2::2", "fd01:3::2"}},
      {link_local, "icmp", {"fe80::a"}},
      {link_local, "tcp", {"fe80::a"}},
  };
  for (const auto& c : cases) {
    t.sink().clear();
    auto out = t.call("start_mtr", {{"target", c.target}, {"options", {{"protocol", c.protocol}}}});
    ASSERT_TRUE(out.ok()) << out.error_text();
    // Wait for a round in which every hop answered.
    bool full = t.sink().wait_for([&](auto& evs) {
      for (const auto& e : evs) {
        if (e.name == "mtr://error") return true;
        if (e.name != "mtr://update" || e.payload["hops"].size() != c.hops.size()) continue;
        bool all = true;
        for (std::size_t i = 0; i < c.hops.size(); ++i)
          all &= e.payload["hops"][i]["hosts"] == Json::array({c.hops[i]}) && e.payload["hops"][i]["recv"] >= 1;
        if (all) return true;
      }
      return false;
    });
    ASSERT_FALSE(has(t.sink().events(), "mtr://error")) << c.protocol << " " << t.sink().named("mtr://error")[0].payload.dump();
    ASSERT_TRUE(full) << c.target << " " << c.protocol;
    ASSERT_TRUE(t.call("stop_mtr").ok());
    ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return has(evs, "mtr://stopped"); }));
    t.app().state<vl::MtrManager>().threads.join_all();  // nothing can follow
    auto evs = t.sink().events();
    EXPECT_EQ(evs.back().name, "mtr://stopped");
    EXPECT_EQ(t.sink().named("mtr://stopped").size(), 1u);
    auto last = t.sink().named("mtr://update").back().payload;
    EXPECT_EQ(last["target"], c.target);
    EXPECT_EQ(last["targetIp"], c.target);
    EXPECT_EQ(last["round"], t.sink().named("mtr://update").size());
  }
}

TEST(Mtr, RestartSilencesTheOldSession) {
  vl::test::NetnsTopology topo;
  vl::test::EnterNetns in(topo.client);
  vl::test::TestApp t;
  ASSERT_TRUE(t.call("start_mtr", {{"target", "10.201.3.2"}, {"options", Json::object()}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return has(evs, "mtr://update"); }));
  t.sink().clear();
  // The old worker finishes its round in silence; only the new target's updates follow.
  ASSERT_TRUE(t.call("start_mtr", {{"target", "10.201.2.2"}, {"options", {{"maxTtl", 0}}}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return evs.size() >= 3; }));
  ASSERT_TRUE(t.call("stop_mtr").ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return has(evs, "mtr://stopped"); }));
  for (const auto& e : t.sink().named("mtr://update")) {
    EXPECT_EQ(e.payload["target"], "10.201.2.2");
    // maxTtl 0 probes TTL 1 only: router 1 answers for it.
    EXPECT_EQ(e.payload["hops"].size(), 1u);
  }
  EXPECT_EQ(t.sink().named("mtr://stopped").size(), 1u);
}

// A start that is refused still replaces the running trace: the page takes the refusal as the end
// of tracing, so the old trace must neither report nor probe any more once its round is over.
TEST(Mtr, RefusedStartEndsTheRunningTrace) {
  vl::test::NetnsTopology topo;
  vl::test::EnterNetns in(topo.client);
  vl::test::TestApp t;
  ASSERT_TRUE(t.call("start_mtr", {{"target", "10.201.3.2"}, {"options", Json::object()}}).ok());
  ASSERT_TRUE(t.sink().wait_for([](auto& evs) { return has(evs, "mtr://update"); }));
  EXPECT_EQ(t.call("start_mtr", {{"target", "10.201.3.2"}, {"options", {{"interfaceName", "vlnope0"}}}}).error_text(),
            "No network interface is named 'vlnope0'");
  auto sent = [&] {
    return std::stoll("0" + vl::test::sh_out("ip netns exec " + topo.client + " cat /sys/class/net/" +
                                             topo.client_link + "/statistics/tx_packets"));
  };
  std::this_thread::sleep_for(1500ms);  // the round under way ends
  auto updates = t.sink().named("mtr://update").size();
  auto packets = sent();
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(t.sink().named("mtr://update").size(), updates);
  EXPECT_LE(sent() - packets, 2);  // a stray neighbour or router message at most; a trace sends dozens
  EXPECT_FALSE(has(t.sink().events(), "mtr://stopped"));  // a replaced session emits nothing more
}

// A target on the local link with no host behind it: the next hop never resolves, the probes
// never leave the machine, and its own stack answers them with a host-unreachable. The path is one
// hop, the machine's own address, marked unreachable, and nothing answered it, for every protocol
// and family, with raw sockets and without.
TEST(Mtr, LocalHostUnreachableEndsThePathAtTheFirstHop) {
  vl::test::NetNs here("mtrun"), there("mtrunfar");
  ASSERT_TRUE(here.ok() && there.ok());
  ASSERT_TRUE(vl::test::link_veth(here, "u0", "10.202.1.2/24", there, "u1", "10.202.1.1/24"));
  // Resolution gives up after three unanswered tries, 500 ms apart here (one second by default):
  // still later than the round that sent the probes ends.
  ASSERT_EQ(here.run("ip addr add fd02:1::2/64 dev u0 nodad && sysctl -qw net.ipv4.ping_group_range='0 0'"
                     " net.ipv4.neigh.u0.retrans_time_ms=500 net.ipv6.neigh.u0.retrans_time_ms=500"),
            0);
  ASSERT_EQ(there.run("ip addr add fd02:1::1/64 dev u1 nodad"), 0);
  vl::test::NsEnter in(here);
  ASSERT_TRUE(in.ok());
  vl::test::TestApp t;
  struct Case {
    const char* target;
    const char* own;
  } cases[] = {{"10.202.1.77", "10.202.1.2"}, {"fd02:1::77", "fd02:1::2"}};
  for (const auto& c : cases) {
    for (const char* protocol : {"icmp", "udp", "tcp"}) {
      for (bool unprivileged : {false, true}) {
        SCOPED_TRACE(std::string(c.target) + " " + protocol + (unprivileged ? " datagram" : " raw"));
        t.sink().clear();
        ASSERT_TRUE(t.call("start_mtr", {{"target", c.target},
                                         {"options", {{"protocol", protocol}, {"unprivileged", unprivileged}}}})
                        .ok());
        // Two rounds after the first that knew.
        std::size_t first = 0;
        bool ended = t.sink().wait_for(
            [&](auto& evs) {
              auto updates = 0u;
              for (const auto& e : evs) {
                if (e.name == "mtr://error") return true;
                if (e.name != "mtr://update") continue;
                ++updates;
                if (!first && e.payload["hops"].size() == 1 && e.payload["hops"][0]["unreachable"] == true)
                  first = updates;
              }
              return first && updates >= first + 2;
            },
            15000ms);
        ASSERT_FALSE(has(t.sink().events(), "mtr://error")) << t.sink().named("mtr://error")[0].payload.dump();
        ASSERT_TRUE(ended) << t.sink().named("mtr://update").back().payload.dump();
        ASSERT_TRUE(t.call("stop_mtr").ok());
        t.app().state<vl::MtrManager>().threads.join_all();
        auto updates = t.sink().named("mtr://update");
        for (std::size_t k = first - 1; k < updates.size(); ++k) {
          const auto& hops = updates[k].payload["hops"];
          ASSERT_EQ(hops.size(), 1u) << hops.dump();
          EXPECT_EQ(hops[0]["ttl"], 1);
          EXPECT_EQ(hops[0]["hosts"], Json::array({c.own}));
          EXPECT_EQ(hops[0]["unreachable"], true);
          EXPECT_EQ(hops[0]["recv"], 0) << "the own stack's answer to an earlier probe taken for a reply";
        }
      }
    }
  }
}

}  // namespace
