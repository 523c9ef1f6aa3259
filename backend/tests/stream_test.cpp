#include "platform/process.hpp"
#include "stream/stream_slot.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(StreamSlot, GenerationsAndFlags) {
  vl::StreamSlot slot;
  EXPECT_EQ(slot.generation(), 0u);
  slot.stop_stream_session();  // nothing running: nothing happens
  EXPECT_EQ(slot.generation(), 0u);

  auto a = vl::begin_session(slot);
  EXPECT_EQ(a.generation, 1u);
  EXPECT_TRUE(a.is_current());
  EXPECT_FALSE(a.stopped());

  slot.stop_stream_session();
  EXPECT_TRUE(a.stopped());
  EXPECT_TRUE(a.is_current());  // a stop leaves the generation alone
  EXPECT_EQ(slot.generation(), 1u);

  auto b = vl::begin_session(slot);
  EXPECT_EQ(b.generation, 2u);
  EXPECT_FALSE(a.is_current());
  auto c = vl::begin_session(slot);
  EXPECT_TRUE(b.stopped());
  EXPECT_FALSE(b.is_current());
  EXPECT_TRUE(c.is_current());
  EXPECT_FALSE(c.stopped());
}

TEST(StreamSlot, ConcurrentStartsGetDistinctGenerationsAndOneSurvivor) {
  vl::StreamSlot slot;
  constexpr int kThreads = 8, kStarts = 500;
  std::vector<std::vector<vl::SessionToken>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStarts; ++i) {
        got[t].push_back(vl::begin_session(slot));
        if (i % 7 == 0) slot.stop_stream_session();
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> gens;
  int running = 0;
  for (auto& v : got)
    for (auto& tok : v) {
      gens.insert(tok.generation);
      if (!tok.stopped()) ++running;
      // Only the last generation is current.
      EXPECT_EQ(tok.is_current(), tok.generation == kThreads * kStarts);
    }
  EXPECT_EQ(gens.size(), static_cast<std::size_t>(kThreads * kStarts));
  EXPECT_LE(running, 1);  // every session but possibly the newest has its flag set
}

// Two starts that race: the newer session may store its program before the older one does.
// Whatever the order, the newest session keeps its program and the older one's is ended.
TEST(ChildSlot, OlderSessionNeverReplacesANewerProgram) {
  for (bool newer_first : {false, true}) {
    vl::ChildSlot slot;
    std::string err;
    vl::SpawnOptions quiet;
    quiet.stdout_mode = quiet.stderr_mode = vl::ChildOutput::Null;
    auto older = vl::ChildProcess::spawn({"sleep", "30"}, quiet, &err);
    auto newer = vl::ChildProcess::spawn({"sleep", "30"}, quiet, &err);
    ASSERT_TRUE(older && newer) << err;
    pid_t older_pid = older->pid();
    if (newer_first) {
      slot.store(std::move(*newer), 2);
      slot.store(std::move(*older), 1);
    } else {
      slot.store(std::move(*older), 1);
      slot.store(std::move(*newer), 2);
    }
    bool empty = true, failed = true;
    EXPECT_FALSE(slot.poll_exit(2, &empty, &failed)) << newer_first;  // still running
    EXPECT_FALSE(empty) << newer_first;
    EXPECT_FALSE(failed);
    slot.poll_exit(1, &empty, &failed);
    EXPECT_TRUE(empty) << newer_first;
    EXPECT_NE(::kill(older_pid, 0), 0) << newer_first;  // ended and reaped
    slot.end_child();
  }
}

std::vector<std::string> lines_of(const std::string& bytes, int* invalid = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    // Written in small pieces so lines cross read boundaries.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      auto n = std::min<std::size_t>(3, bytes.size() - i);
      ASSERT_EQ(::write(fds[1], bytes.data() + i, n), static_cast<ssize_t>(n));
    }
    ::close(fds[1]);
  });
  std::vector<std::string> out;
  int bad = 0;
  vl::read_output_lines(
      fds[0], [&](std::string_view l) { out.emplace_back(l); return true; }, [&] { ++bad; return true; });
  writer.join();
  ::close(fds[0]);
  if (invalid) *invalid = bad;
  return out;
}

TEST(LineReader, SplitsLinesLikeTheProgramPrintsThem) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
    int invalid;
  };
  std::string long_line(20000, 'x');
  std::vector<Case> cases = {
      {"", {}, 0},
      {"\r\n", {""}, 0},
      {"a\r\nb\nc", {"a", "b", "c"}, 0},          // CR LF, LF, last line without an end
      {"a\r\r\nb\n", {"a\r", "b"}, 0},            // only one CR before the LF is removed
      {"\nx\n\n", {"", "x", ""}, 0},              // empty lines are lines
      {"ok\n\xff\xfe bad\nnext\n", {"ok", "next"}, 1},  // invalid UTF-8 dropped whole
      {"caf\xc3\xa9\n", {"caf\xc3\xa9"}, 0},
      {long_line + "\nend", {long_line, "end"}, 0},  // longer than the read buffer
  };
  for (const auto& c : cases) {
    int invalid = 0;
    EXPECT_EQ(lines_of(c.in, &invalid), c.out) << c.in.substr(0, 20);
    EXPECT_EQ(invalid, c.invalid);
  }
}

TEST(ChildProcess, RunsWithoutShellAndReportsStatus) {
  std::string err;
  auto r = vl::run_program({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(10), &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  // Arguments are passed as they are, never through a shell.
  r = vl::run_program({"echo", "$(id)", ";", "|"}, std::chrono::seconds(10), &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$(id) ; |\n");
  // Standard input is /dev/null: cat ends at once.
  r = vl::run_program({"cat"}, std::chrono::seconds(10), &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(vl::run_program({"/nonexistent/prog"}, std::chrono::seconds(1), &err));
  EXPECT_FALSE(err.empty());
}

TEST(ChildProcess, TimeLimitKillsWholeGroup) {
  std::string err;
  auto start = std::chrono::steady_clock::now();
  // The grandchild keeps the pipe open; killing the group must still end the run.
  auto r = vl::run_program({"sh", "-c", "sleep 30 & sleep 30"}, std::chrono::milliseconds(300), &err);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ChildProcess, NoInheritedDescriptors) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  std::string err;
  auto r = vl::run_program({"ls", "/proc/self/fd"}, std::chrono::seconds(10), &err);
  ::close(fd);
  ASSERT_TRUE(r);
  // ls sees 0, 1, 2 and its own directory handle only.
  EXPECT_EQ(r->out.find(std::to_string(fd) + "\n") == std::string::npos || fd <= 3, true) << r->out;
}

}  // namespace
