// The syslog listener: one task drains the UDP port in bursts into the inbox; a frame task
// parses what came in during one frame and sends it to the interface as one event.
#include "lib/command.hpp"
#include "platform/udp_bind.hpp"
#include "syslog/inbox.hpp"
#include "syslog/syslog_state.hpp"

#include <linux/sock_diag.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

namespace vl {

namespace {

constexpr std::size_t kSlots = 64;            // datagrams per recvmmsg call
constexpr std::size_t kSlotBytes = 65536;     // the largest UDP payload, so nothing is cut
constexpr int kReceiveBuffer = 8 << 20;       // the kernel's buffer for bursts
constexpr int kBurstCalls = 32;               // recvmmsg calls before the task yields
// Under a flood the port is read in bursts, with a wait between them in which the datagrams
// gather in the kernel's buffer: each burst then takes thousands at a time, and nothing wakes the
// runtime's threads between bursts. The wait is sized by how fast the buffer filled since the last
// burst emptied it, so that it is about kTargetFill full when read: what the kernel charges for a
// datagram (for a short one several times its size, for an 8,000-byte one about twice) is in that
// figure, whatever the datagrams' sizes. The wait grows at most twofold a burst, so a flood that
// speeds up fivefold at once still fits.
constexpr auto kShortestGap = std::chrono::milliseconds(2);
constexpr auto kLongestGap = std::chrono::milliseconds(50);
constexpr auto kFirstGap = std::chrono::milliseconds(10);
constexpr double kTargetFill = 0.2;

// How full the socket's receive buffer is, 0 to 1 (what the kernel charges for the datagrams
// waiting, against the buffer's size); nullopt when the kernel does not say.
std::optional<double> receive_buffer_fill(int fd) {
  std::uint32_t mem[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof mem;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, mem, &len) != 0 || len <= SK_MEMINFO_RCVBUF * sizeof mem[0] ||
      mem[SK_MEMINFO_RCVBUF] == 0)
    return std::nullopt;
  return static_cast<double>(mem[SK_MEMINFO_RMEM_ALLOC]) / mem[SK_MEMINFO_RCVBUF];
}

// The wait before the next burst: `fill` is how full the buffer was `filled_in` after the last
// burst emptied it; nullopt when that is not known (the first burst after a quiet spell).
std::chrono::microseconds next_gap(std::chrono::microseconds gap, std::optional<double> fill,
                                   std::chrono::microseconds filled_in) {
  using us = std::chrono::microseconds;
  if (!fill) return kFirstGap;
  us next = 2 * gap;
  if (*fill > 0) next = std::min(next, us(static_cast<us::rep>(static_cast<double>(filled_in.count()) * kTargetFill / *fill)));
  return std::clamp<us>(next, kShortestGap, kLongestGap);
}

// Asks for a large kernel buffer: past the system limit when we may (root), else up to it.
void size_receive_buffer(int fd) {
  int want = kReceiveBuffer;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
}

// recvmmsg slots over one block of memory. The block is left uninitialised: only the pages a
// datagram touches become resident.
class ReceiveSlots {
 public:
  ReceiveSlots() : mem_(new char[kSlots * kSlotBytes]) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      iov_[i] = {mem_.get() + i * kSlotBytes, kSlotBytes};
      msgs_[i] = {};
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
    }
  }
  // Reads what is waiting (up to kSlots datagrams) into `run`; the count, 0 when nothing waits.
  int receive(int fd, DatagramRun& run) {
    int n = ::recvmmsg(fd, msgs_, kSlots, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < n; ++i) run.add(std::string_view(mem_.get() + i * kSlotBytes, msgs_[i].msg_len));
    return n < 0 ? 0 : n;
  }

 private:
  std::unique_ptr<char[]> mem_;
  iovec iov_[kSlots];
  mmsghdr msgs_[kSlots];
};

constexpr std::size_t kLargeFrame = 10000;  // datagrams in a frame that make a flood

// A flood leaves its parsed records freed but their pages held by the allocator (one pool per
// runtime thread). Once the port has been quiet for a second, they go back to the system.
asio::awaitable<void> trim_when_quiet(std::shared_ptr<SyslogInbox> inbox) {
  asio::steady_timer quiet(co_await asio::this_coro::executor);
  for (;;) {
    auto seen = inbox->received();
    quiet.expires_after(std::chrono::seconds(1));
    co_await quiet.async_wait(use_tuple);
    if (inbox->received() == seen) break;
  }
  ::malloc_trim(0);
  inbox->trim_due = false;
}

// Waits one frame, then parses what the inbox holds and emits it. `last` also ends the listener.
asio::awaitable<void> send_frame(App& app, std::shared_ptr<SyslogInbox> inbox, bool last) {
  if (!last) {
    asio::steady_timer frame(co_await asio::this_coro::executor, inbox->flooded ? kSyslogFloodFrame : kSyslogFrame);
    co_await frame.async_wait(use_tuple);
  }
  auto [runs, count] = inbox->take();
  if (!runs.empty()) {
    Json batch = parse_frame(runs);
    if (!batch.empty()) app.emit("syslog://message", batch);
    inbox->flooded = count >= kSyslogBatchLimit;
    if (count >= kLargeFrame && !inbox->trim_due.exchange(true)) {
      auto ex = co_await asio::this_coro::executor;  // never a temporary inside a co_await (g++ 12)
      asio::co_spawn(ex, trim_when_quiet(inbox), asio::detached);
    }
  }
  if (last) app.emit("syslog://stopped");
}

asio::awaitable<void> syslog_listener(App& app, std::shared_ptr<asio::ip::udp::socket> sock, StopReceiver stop) {
  cancel_on_stop(stop, sock);
  size_receive_buffer(sock->native_handle());
  auto inbox = std::make_shared<SyslogInbox>();
  // Frames run in order on a strand of their own, so parsing never holds up the receiver.
  auto frames = asio::make_strand(app.io());
  ReceiveSlots slots;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  asio::error_code no_endpoint;
  const auto protocol = sock->local_endpoint(no_endpoint).protocol();
  // The socket leaves the reactor while a flood lasts: the reactor watches it edge-triggered, so
  // every datagram would wake the runtime's threads, wanted or not. It goes back once a read
  // finds the port empty, and the next datagram is then taken at once.
  int fd = -1;
  bool watched = true;
  std::chrono::microseconds gap = kFirstGap;
  auto last_burst = std::chrono::steady_clock::now();
  while (!stop.fired()) {
    bool woken = watched;
    if (watched) {
      auto [ec] = co_await sock->async_wait(asio::ip::udp::socket::wait_read, use_tuple);
      if (stop.fired()) break;
      if (ec) continue;
      asio::error_code released;
      fd = sock->release(released);
      if (released)
        fd = sock->native_handle();
      else
        watched = false;
      gap = kFirstGap;
    }
    // What came in since the last burst tells how fast the buffer fills; the first burst after a
    // quiet spell says nothing of it, and is followed by the first wait.
    auto began = std::chrono::steady_clock::now();
    auto fill = woken ? std::nullopt : receive_buffer_fill(fd);
    auto filled_in = std::chrono::duration_cast<std::chrono::microseconds>(began - last_burst);
    DatagramRun run;
    bool drained = false;
    for (int calls = 0; calls < kBurstCalls && !drained; ++calls)
      drained = slots.receive(fd, run) < static_cast<int>(kSlots);
    last_burst = std::chrono::steady_clock::now();
    bool got = run.size() > 0;
    if (got && inbox->put(std::move(run)))
      asio::co_spawn(frames, send_frame(app, inbox, false), asio::detached);
    if (got && !stop.fired()) {
      // A port left with datagrams waiting is read again at once, after a turn for other tasks.
      pause.expires_after(drained ? (gap = next_gap(gap, fill, filled_in)) : std::chrono::microseconds(0));
      co_await pause.async_wait(use_tuple);
    }
    // The parser is far behind: let it catch up before taking more from the kernel.
    while (inbox->pending_bytes() > kSyslogInboxBytes && !stop.fired()) {
      pause.expires_after(std::chrono::milliseconds(2));
      co_await pause.async_wait(use_tuple);
    }
    if (!got && !watched) {
      asio::error_code assigned;
      sock->assign(protocol, fd, assigned);
      if (assigned) {
        ::close(fd);
        fd = -1;
        break;
      }
      watched = true;
    }
  }
  if (!watched && fd >= 0) ::close(fd);
  asio::error_code ignored;
  sock->close(ignored);
  // What arrived before the stop still goes out, then the stopped event.
  asio::co_spawn(frames, send_frame(app, inbox, true), asio::detached);
}

}  // namespace

VL_COMMAND_ASYNC(syslog_start) {
  auto& state = inv.state<SyslogState>();
  auto port = inv.u16("port");
  App& app = inv.app();

  auto started = state.start(app.io(), port, [&app](std::shared_ptr<asio::ip::udp::socket> sock, StopReceiver stop) {
    return syslog_listener(app, std::move(sock), std::move(stop));
  });
  if (auto* err = std::get_if<std::string>(&started)) co_return fail(*err);
  co_return ok(std::get<std::uint16_t>(started));
}

VL_COMMAND_SYNC(syslog_stop) {
  inv.state<SyslogState>().stop();
  return ok();
}

}  // namespace vl
