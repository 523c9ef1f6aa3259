// The window's outbox: a trace's rounds go to the page at most once a second, every one of them,
// in order, and never behind or ahead of what else the page is sent.
#include "shell/page_outbox.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vl::shell {
namespace {

using Clock = PageOutbox::Clock;
using std::chrono::milliseconds;

constexpr std::size_t kBudget = 1 << 20;
const Clock::time_point t0{};

PageItem event(std::string name, std::string text) { return {false, std::move(name), std::move(text), 0}; }
PageItem answer(std::string id) { return {true, std::move(id), "null", 1}; }

// Plays the window's thread: items are pushed at their times, and a batch is taken at every turn
// the outbox asks for (a turn asked for twice is taken twice, as the window would).
struct Window {
  PageOutbox outbox;
  std::multiset<Clock::time_point> turns;
  struct Delivery {
    Clock::time_point at;
    std::vector<std::string> texts;
  };
  std::vector<Delivery> deliveries;
  std::map<std::string, Clock::time_point> queued_at;

  explicit Window(std::size_t budget = kBudget) : outbox(budget, std::chrono::seconds(1), {"mtr://update"}) {}

  void run_until(Clock::time_point t) {
    while (!turns.empty() && *turns.begin() <= t) {
      auto at = *turns.begin();
      turns.erase(turns.begin());
      auto taken = outbox.take(at);
      if (taken.next) turns.insert(std::max(*taken.next, at));
      if (taken.batch.empty()) continue;
      Delivery d{at, {}};
      for (auto& item : taken.batch) d.texts.push_back(item.text);
      deliveries.push_back(std::move(d));
    }
  }
  void push(Clock::time_point at, PageItem item) {
    run_until(at);
    queued_at[item.text] = at;
    if (auto turn = outbox.push(std::move(item), at)) turns.insert(*turn);
  }
  std::vector<std::string> delivered() const {
    std::vector<std::string> all;
    for (const auto& d : deliveries) all.insert(all.end(), d.texts.begin(), d.texts.end());
    return all;
  }
};

TEST(PageOutbox, RoundsOfATraceGoTogetherAtMostOnceASecondAllOfThemInOrderTheLastOneIncluded) {
  // Rounds every 400 ms for nearly 10 s, then none: the outbox is left to its turns.
  Window w;
  std::vector<std::string> sent;
  auto at = t0;
  for (int round = 1; round <= 24; ++round, at += milliseconds(400)) {
    sent.push_back("round " + std::to_string(round));
    w.push(at, event("mtr://update", sent.back()));
  }
  w.run_until(at + std::chrono::seconds(5));

  EXPECT_EQ(w.delivered(), sent);
  ASSERT_GE(w.deliveries.size(), 2u);
  for (std::size_t i = 1; i < w.deliveries.size(); ++i)
    EXPECT_GE(w.deliveries[i].at - w.deliveries[i - 1].at, std::chrono::seconds(1)) << "delivery " << i;
  for (const auto& d : w.deliveries)
    for (const auto& text : d.texts) EXPECT_LE(d.at - w.queued_at[text], std::chrono::seconds(1)) << text;
  // The first round of a quiet outbox goes at once.
  EXPECT_EQ(w.deliveries.front().at, t0);
  EXPECT_EQ(w.deliveries.front().texts, std::vector<std::string>{"round 1"});
}

TEST(PageOutbox, AnythingElseTakesTheWaitingRoundsAlongAtOnceAndNothingOvertakesThem) {
  struct Case {
    const char* what;
    PageItem item;
  };
  const Case cases[] = {
      {"the trace's end", event("mtr://stopped", "stopped")},
      {"an error", event("mtr://error", "error")},
      {"another tool's event", event("ping://reply", "reply")},
      {"an answer to a call", answer("call-1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Window w;
    w.push(t0, event("mtr://update", "round 1"));  // goes at once
    w.push(t0 + milliseconds(300), event("mtr://update", "round 2"));
    w.push(t0 + milliseconds(600), event("mtr://update", "round 3"));
    PageItem item = c.item;
    std::string text = item.text;
    w.push(t0 + milliseconds(700), std::move(item));
    w.run_until(t0 + milliseconds(700));
    ASSERT_EQ(w.deliveries.size(), 2u);
    EXPECT_EQ(w.deliveries[1].at, t0 + milliseconds(700));
    EXPECT_EQ(w.deliveries[1].texts, (std::vector<std::string>{"round 2", "round 3", text}));
    // A round after it waits its second again, and still arrives.
    w.push(t0 + milliseconds(800), event("mtr://update", "round 4"));
    w.run_until(t0 + std::chrono::seconds(3));
    ASSERT_EQ(w.deliveries.size(), 3u);
    EXPECT_EQ(w.deliveries[2].texts, std::vector<std::string>{"round 4"});
    EXPECT_EQ(w.deliveries[2].at, t0 + milliseconds(1700));
  }
}

TEST(PageOutbox, UnpacedItemsGoAtOnceAndAFloodInBatchesOfTheBudget) {
  Window w(100);
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    sent.push_back(std::string(30, char('a' + i % 26)) + std::to_string(i));
    w.push(t0, event("syslog://message", sent.back()));
  }
  w.run_until(t0);
  EXPECT_EQ(w.delivered(), sent);
  for (const auto& d : w.deliveries) {
    EXPECT_EQ(d.at, t0);
    EXPECT_LE(d.texts.size(), 3u);  // 32 or 33 characters each, 100 at most a batch
  }
}

}  // namespace
}  // namespace vl::shell
