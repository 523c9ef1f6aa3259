// The syslog listener: one task drains the UDP port in bursts into the inbox; a frame task
// parses what came in during one frame and sends it to the interface as one event.
#include "lib/command.hpp"
#include "platform/udp_bind.hpp"
#include "syslog/inbox.hpp"
#include "syslog/syslog_state.hpp"

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vl {

namespace {

constexpr std::size_t kSlots = 64;            // datagrams per recvmmsg call
constexpr std::size_t kSlotBytes = 65536;     // the largest UDP payload, so nothing is cut
constexpr int kReceiveBuffer = 8 << 20;       // the kernel's buffer for bursts
constexpr int kBurstCalls = 32;               // recvmmsg calls before the task yields
// After a burst, the port is read again this much later at the earliest: under a flood the
// datagrams gather in the kernel's buffer (a few thousand at 50,000 a second, far below what it
// holds) and are taken a hundred times a second, not woken for with every sender's call. A lone
// message after a quiet spell is still taken at once.
constexpr auto kBurstGap = std::chrono::milliseconds(10);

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
  while (!stop.fired()) {
    auto [ec] = co_await sock->async_wait(asio::ip::udp::socket::wait_read, use_tuple);
    if (stop.fired()) break;
    if (ec) continue;
    // The socket leaves the reactor while it is drained and rests: the reactor watches it edge-
    // triggered, so under a flood every datagram would wake the runtime's threads, wanted or not.
    asio::error_code released;
    int fd = sock->release(released);
    if (released) fd = sock->native_handle();
    DatagramRun run;
    bool drained = false;
    for (int calls = 0; calls < kBurstCalls && !drained; ++calls)
      drained = slots.receive(fd, run) < static_cast<int>(kSlots);
    bool got = run.size() > 0;
    if (got && inbox->put(std::move(run)))
      asio::co_spawn(frames, send_frame(app, inbox, false), asio::detached);
    // A port left with datagrams waiting is read again at once.
    if (got && drained && !stop.fired()) {
      pause.expires_after(kBurstGap);
      co_await pause.async_wait(use_tuple);
    }
    // The parser is far behind: let it catch up before taking more from the kernel.
    while (inbox->pending_bytes() > kSyslogInboxBytes && !stop.fired()) {
      pause.expires_after(std::chrono::milliseconds(2));
      co_await pause.async_wait(use_tuple);
    }
    if (!released) {
      asio::error_code assigned;
      sock->assign(protocol, fd, assigned);
      if (assigned) {
        ::close(fd);
        break;
      }
    }
  }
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
