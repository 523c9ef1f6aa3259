#include "support/terminal_peers.hpp"
#include "terminal/pane.hpp"
#include "terminal/terminal.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace {

using vl::test::TestApp;

TEST(TerminalPanes, ScrollbackKeepsTheNewest262144Bytes) {
  vl::Scrollback sb;
  std::string all;
  // Appends of several sizes, wrapping the ring more than once, and one larger than the ring.
  for (std::size_t n : {100000u, 150000u, 12345u, 1u, 262144u, 70000u, 300000u, 5u}) {
    std::string chunk(n, '\0');
    for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>((all.size() + i) * 7 % 251);
    sb.append(chunk);
    all += chunk;
    std::string want = all.size() > vl::Scrollback::kCapacity ? all.substr(all.size() - vl::Scrollback::kCapacity) : all;
    ASSERT_EQ(sb.copy(), want) << "after appending " << n;
  }
  vl::Scrollback exact;
  std::string bytes(262145, 'a');
  bytes[0] = 'x';
  bytes[1] = 'y';
  exact.append(bytes);
  EXPECT_EQ(exact.size(), 262144u);
  EXPECT_EQ(exact.copy()[0], 'y');
}

TEST(TerminalPanes, BatcherFlushesAtThresholdAndKeepsScrollback) {
  TestApp t;
  auto counter = std::make_shared<vl::PaneGeneration>(1);
  vl::PaneEmitter em(t.app(), "pane-1", counter, 1);
  auto sb = std::make_shared<vl::SharedScrollback>();
  vl::OutputBatcher b(em, sb);
  b.tick();  // the first tick comes at once, with nothing pending
  b.append(std::string(32767, 'a'));
  EXPECT_TRUE(t.sink().events().empty()) << "32767 bytes wait for the tick";
  b.append("b");
  ASSERT_EQ(t.sink().events().size(), 1u) << "32768 bytes go at once";
  auto ev = t.sink().events()[0];
  EXPECT_EQ(ev.name, "terminal://data");
  EXPECT_EQ(ev.payload.dump().substr(0, 9), "{\"data\":\"") << "keys in byte order";
  EXPECT_EQ(ev.payload["paneId"], "pane-1");
  EXPECT_EQ(vl::test::pane_output(t.sink().events(), "pane-1"), std::string(32767, 'a') + "b");
  EXPECT_EQ(sb->buffer.size(), 32768u);

  // The generation rule: once the pane has moved on, nothing more is emitted.
  b.append("late");
  counter->store(2);
  b.flush();
  em.emit_terminal_closed();
  EXPECT_EQ(t.sink().events().size(), 1u);
}

// The pane's view and its acknowledgements decide what a flush sends and when the session reads.
TEST(TerminalPanes, FlowFollowsTheViewAndItsAcknowledgements) {
  TestApp t;
  auto counter = std::make_shared<vl::PaneGeneration>(1);
  auto flow = std::make_shared<vl::PaneFlow>();
  vl::PaneEmitter em(t.app(), "pane-1", counter, 1, flow);
  auto sb = std::make_shared<vl::SharedScrollback>();
  vl::OutputBatcher b(em, sb);
  auto send = [&](std::size_t n) {
    b.append(std::string(n, 'x'));
    b.flush();
  };
  auto data_events = [&] { return vl::test::pane_events(t.sink().events(), "pane-1", "terminal://data").size(); };
  pollfd wake{flow->wait_fd(), POLLIN, 0};
  auto woken = [&] { return ::poll(&wake, 1, 0) == 1; };
  const std::size_t high = vl::PaneFlow::kHigh, low = vl::PaneFlow::kLow;

  // No view ever attached (a script driving the commands): never held back.
  send(high * 2);
  EXPECT_TRUE(flow->may_read());
  EXPECT_EQ(data_events(), 1u);

  // Attached: held back above the high mark, and until acknowledgements bring it to the low mark.
  flow->set_view(true);
  send(high);
  EXPECT_TRUE(flow->may_read()) << "exactly the high mark still reads";
  send(1);
  EXPECT_FALSE(flow->may_read());
  flow->acknowledge(high - low);
  EXPECT_FALSE(woken()) << "one byte above the low mark";
  EXPECT_FALSE(flow->may_read());
  flow->acknowledge(1);
  EXPECT_TRUE(woken()) << "a waiting session is woken";
  EXPECT_TRUE(flow->may_read());
  EXPECT_EQ(flow->outstanding(), low);
  send(high - low);
  EXPECT_TRUE(flow->may_read()) << "after a pause, again up to the high mark";
  EXPECT_EQ(data_events(), 4u);

  // Acknowledgements of more than was sent (an earlier session's) leave nothing owed.
  flow->restart();
  flow->acknowledge(5 * high);
  EXPECT_EQ(flow->outstanding(), 0u);

  // The view went away: no output events, the scroll-back still fills, reading goes on.
  flow->set_view(false);
  b.append("while hidden");
  b.flush();
  EXPECT_EQ(data_events(), 4u);
  EXPECT_TRUE(flow->may_read());
  std::string kept = sb->buffer.copy();
  EXPECT_EQ(kept.substr(kept.size() - 12), "while hidden");

  // A view attached again starts from nothing owed.
  flow->set_view(true);
  EXPECT_EQ(flow->outstanding(), 0u);
  send(3);
  EXPECT_EQ(flow->outstanding(), 3u);
  EXPECT_EQ(data_events(), 5u);
}

// A page loaded anew takes its views with it: a session held back for one reads on, detached; a
// pane that never had a view (a script driving the commands) still gets its events.
TEST(TerminalPanes, ANewPageDropsTheOldPagesViews) {
  vl::TerminalState term;
  auto held = term.flow_of("held"), scripted = term.flow_of("scripted"), hidden = term.flow_of("hidden");
  held->set_view(true);
  held->sent(vl::PaneFlow::kHigh + 1);
  ASSERT_FALSE(held->may_read());
  hidden->set_view(false);
  pollfd wake{held->wait_fd(), POLLIN, 0};

  term.drop_views();
  EXPECT_EQ(::poll(&wake, 1, 0), 1) << "the waiting session is woken";
  EXPECT_TRUE(held->may_read());
  EXPECT_FALSE(held->emits());
  EXPECT_TRUE(scripted->emits());
  scripted->sent(vl::PaneFlow::kHigh * 2);
  EXPECT_TRUE(scripted->may_read());
  EXPECT_FALSE(hidden->emits());

  // The new page's view attaches as any view does, owing nothing.
  held->set_view(true);
  EXPECT_TRUE(held->emits());
  EXPECT_EQ(held->outstanding(), 0u);
}

// A connect raises the pane's generation while the old session may be in the middle of an emit:
// once the raise has returned, not one more event of the old session may reach the interface.
TEST(TerminalPanes, NoEventOfTheOldSessionAfterTheRaise) {
  TestApp t;
  for (int round = 0; round < 200; ++round) {
    t.sink().clear();
    auto counter = std::make_shared<vl::PaneGeneration>(1);
    vl::PaneEmitter em(t.app(), "p", counter, 1);
    std::atomic<bool> stop{false};
    std::thread old([&] {
      while (!stop) em.emit_terminal_data("x");
    });
    ASSERT_TRUE(t.sink().wait_for([](const auto& evs) { return evs.size() >= 3; }));
    counter->raise();
    t.app().emit("test://raised");
    stop = true;
    old.join();
    auto evs = t.sink().events();
    auto mark = std::find_if(evs.begin(), evs.end(), [](const auto& e) { return e.name == "test://raised"; });
    ASSERT_NE(mark, evs.end());
    ASSERT_EQ(std::next(mark), evs.end()) << "an old event came after the raise, in round " << round;
  }
}

// Whether dropping a record whose secrets were moved to another owner leaves any of their bytes
// in the record's own storage (a short text lives inside the string object itself).
template <class Record>
bool moved_secret_leaves_a_trace(const std::string& secret) {
  alignas(Record) unsigned char raw[sizeof(Record)];
  auto* record = new (raw) Record();
  record->secret = secret;
  record->key_passphrase = secret;
  { Record owner(std::move(*record)); }
  record->~Record();
  return std::string_view(reinterpret_cast<const char*>(raw), sizeof raw).find(secret.substr(1)) != std::string_view::npos;
}

TEST(TerminalPanes, MovedSecretsLeaveNoTraceWhenDropped) {
  for (const std::string secret : {"hunter2-pw", "a passphrase much longer than a short text"}) {
    EXPECT_FALSE(moved_secret_leaves_a_trace<vl::SavedConnection>(secret)) << secret;
    EXPECT_FALSE(moved_secret_leaves_a_trace<vl::RemoteTarget>(secret)) << secret;
  }
}

TEST(TerminalPanes, PayloadKeysAreSortedWithPaneId) {
  TestApp t;
  auto counter = std::make_shared<vl::PaneGeneration>(3);
  vl::PaneEmitter em(t.app(), "p", counter, 3);
  em.emit_pane_event("terminal://hostkey", vl::Json{{"status", "changed"}, {"host", "h:22"}, {"got", "g"}, {"expected", "e"}});
  em.emit_terminal_error("boom");
  auto evs = t.sink().events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].payload.dump(), R"({"expected":"e","got":"g","host":"h:22","paneId":"p","status":"changed"})");
  EXPECT_EQ(evs[1].payload.dump(), R"({"message":"boom","paneId":"p"})");
}

TEST(TerminalPanes, CommandsOnPanesWithoutSessions) {
  TestApp t;
  EXPECT_EQ(t.call("terminal_status", {{"paneId", "pane-2"}}).json().dump(),
            R"({"connectionId":null,"alive":false,"buffer":""})");
  EXPECT_EQ(t.call("terminal_resize", {{"paneId", "pane-2"}, {"cols", 80}, {"rows", 24}}).error_text(),
            "No active session for pane 'pane-2'");
  EXPECT_EQ(t.call("terminal_write", {{"paneId", "pane-2"}, {"data", "x"}}).error_text(),
            "No active session for pane 'pane-2'");
  EXPECT_TRUE(t.call("terminal_disconnect", {{"paneId", "pane-2"}}).ok());
  EXPECT_EQ(t.call("terminal_resize", {{"paneId", "p"}, {"cols", 70000}, {"rows", 24}}).error_text(),
            "invalid args `cols` for command `terminal_resize`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(t.call("terminal_connect_serial", {{"paneId", "p"}, {"path", "/dev/null"}}).error_text(),
            "command terminal_connect_serial missing required key baud");
}

TEST(TerminalPanes, ConnectWithLockedVaultLeavesRunningSessionCurrent) {
  TestApp t;
  vl::test::PtyPair line;
  ASSERT_TRUE(line.running());
  ASSERT_TRUE(t.call("terminal_connect_serial", {{"paneId", "p"}, {"path", line.a()}, {"baud", 9600}}).ok());
  ASSERT_TRUE(vl::test::wait_pane_event(t, "p", "terminal://connected"));
  EXPECT_EQ(t.call("terminal_connect", {{"paneId", "p"}, {"connectionId", "nope"}}).error_text(), "Vault is locked");
  // The serial session still runs and still reaches the interface.
  {
    std::ofstream(line.b()) << "still here";
  }
  EXPECT_TRUE(vl::test::wait_pane_output(t, "p", "still here"));
  EXPECT_TRUE(t.call("terminal_write", {{"paneId", "p"}, {"data", "x"}}).ok());
}

}  // namespace
