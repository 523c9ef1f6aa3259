#include "terminal/telnet.hpp"

#include "platform/address_lookup.hpp"
#include "terminal/sessions.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vl {

namespace {
constexpr unsigned char IAC = 255, SE = 240, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254;
// Longest subnegotiation kept waiting for its end before it is given up.
constexpr std::size_t kMaxSubnegotiation = 1024;
}  // namespace

TelnetParsed telnet_parse(std::string_view b) {
  TelnetParsed out;
  const std::size_t n = b.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  std::size_t i = 0;
  while (i < n) {
    if (at(i) != IAC) {
      out.data.push_back(b[i]);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a lone IAC waits for its command
    unsigned char cmd = at(i + 1);
    if (cmd == WILL || cmd == WONT || cmd == DO || cmd == DONT) {
      if (i + 2 >= n) break;
      unsigned char opt = at(i + 2);
      if (cmd == WILL) out.replies += std::string{char(IAC), char(DONT), char(opt)};
      if (cmd == DO) out.replies += std::string{char(IAC), char(WONT), char(opt)};
      i += 3;
    } else if (cmd == SB) {
      std::size_t following = n - (i + 2);  // bytes after IAC SB
      std::size_t end = std::string_view::npos;
      if (following >= 2) {
        for (std::size_t k = i + 2; k + 1 < n; ++k)
          if (at(k) == IAC && at(k + 1) == SE) {
            end = k + 2;
            break;
          }
      }
      if (end == std::string_view::npos) {
        if (following <= kMaxSubnegotiation) {
          out.used = i;
          return out;
        }
        out.used = n;  // an endless subnegotiation is dropped whole
        return out;
      }
      i = end;
    } else if (cmd == IAC) {
      out.data.push_back(char(IAC));
      i += 2;
    } else {
      i += 2;  // NOP, GA, AYT and the rest: dropped
    }
  }
  out.used = i;
  return out;
}

namespace {



// Connects to each address of the host in turn, watching the input for Close.
SetupEnd tcp_connect(const RemoteTarget& t, InputReceiver& input, std::chrono::steady_clock::time_point deadline,
                     int* out_fd, std::string* error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  auto found = look_up_addresses(t.host, std::to_string(t.port), hints);
  if (!found.ok()) {
    *error = found.error_text();
    return SetupEnd::Failed;
  }
  std::string last = "no address";
  SetupEnd result = SetupEnd::Failed;
  for (const auto& a : found.addresses) {
    UniqueFd fd(::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol));
    if (!fd) {
      last = std::strerror(errno);
      continue;
    }
    if (::connect(fd.get(), a.sockaddr_ptr(), a.len) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    bool done = false;
    while (!done) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        result = SetupEnd::TimedOut;
        break;
      }
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {input.wait_fd(), POLLIN, 0}};
      ::poll(fds, 2, ms);
      if ((fds[1].revents & POLLIN) && !discard_input(input)) {
        result = SetupEnd::Abandoned;
        break;
      }
      if (fds[0].revents) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
          *out_fd = fd.release();
          return SetupEnd::Connected;
        }
        last = std::strerror(err);
        done = true;
      }
    }
    if (result != SetupEnd::Failed) break;
  }
  if (result == SetupEnd::Failed) *error = last;
  return result;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
    } else {
      return;  // the next read shows the broken connection
    }
  }
}

}  // namespace

void telnet_session(PaneEmitter emitter, InputReceiver input, SessionShared shared, RemoteTarget target) {
  auto deadline = std::chrono::steady_clock::now() + kConnectDeadline;
  target.wipe_secrets();  // a Telnet session sends no credentials of its own
  auto end = [&] {
    shared.alive->store(false);
    input.close();
  };

  int raw_fd = -1;
  std::string error;
  auto connected = tcp_connect(target, input, deadline, &raw_fd, &error);
  if (end_unless_connected(connected, "Connection failed: " + error, emitter, shared, input)) return;
  UniqueFd sock(raw_fd);
  int one = 1;
  ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  shared.alive->store(true);
  emitter.emit_terminal_connected();

  OutputBatcher batcher(emitter, shared.scrollback);
  std::string carry;
  char buf[2048];
  run_connected(
      sock.get(), input, batcher,
      [&](short) {
        auto n = ::recv(sock.get(), buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;  // nothing after all
        if (n <= 0) return false;
        carry.append(buf, static_cast<std::size_t>(n));
        TelnetParsed parsed = telnet_parse(carry);
        if (!parsed.replies.empty()) write_all(sock.get(), parsed.replies);
        carry.erase(0, parsed.used);
        batcher.append(parsed.data);
        return true;
      },
      // The window size is not negotiated.
      {[&](const std::string& bytes) { write_all(sock.get(), bytes); }, {}});
  end();
  emitter.emit_terminal_closed();
}

}  // namespace vl
