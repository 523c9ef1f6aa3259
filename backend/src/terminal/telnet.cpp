#include "terminal/telnet.hpp"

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


enum class ConnectResult { Connected, Failed, TimedOut, Abandoned };

// Connects to each address of the host in turn, watching the input for Close.
ConnectResult tcp_connect(const RemoteTarget& t, InputReceiver& input, std::chrono::steady_clock::time_point deadline,
                          int* out_fd, std::string* error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  std::string port = std::to_string(t.port);
  if (t.host.find('\0') != std::string::npos) {  // the resolver would read only up to it
    *error = gai_strerror(EAI_NONAME);
    return ConnectResult::Failed;
  }
  int rc = ::getaddrinfo(t.host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    *error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return ConnectResult::Failed;
  }
  std::string last = "no address";
  ConnectResult result = ConnectResult::Failed;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      last = std::strerror(errno);
      continue;
    }
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    bool done = false;
    while (!done) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        result = ConnectResult::TimedOut;
        break;
      }
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
      pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {input.wait_fd(), POLLIN, 0}};
      ::poll(fds, 2, ms);
      if ((fds[1].revents & POLLIN) && !discard_input(input)) {
        result = ConnectResult::Abandoned;
        break;
      }
      if (fds[0].revents) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
          *out_fd = fd.release();
          ::freeaddrinfo(res);
          return ConnectResult::Connected;
        }
        last = std::strerror(err);
        done = true;
      }
    }
    if (result != ConnectResult::Failed) break;
  }
  ::freeaddrinfo(res);
  if (result == ConnectResult::Failed) *error = last;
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
  switch (tcp_connect(target, input, deadline, &raw_fd, &error)) {
    case ConnectResult::Connected: break;
    case ConnectResult::Abandoned:
      end();
      emitter.emit_terminal_closed();
      return;
    case ConnectResult::TimedOut:
      end();
      emitter.emit_connect_timeout();
      emitter.emit_terminal_closed();
      return;
    case ConnectResult::Failed:
      end();
      emitter.emit_terminal_error("Connection failed: " + error);
      emitter.emit_terminal_closed();
      return;
  }
  UniqueFd sock(raw_fd);
  int one = 1;
  ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  shared.alive->store(true);
  emitter.emit_terminal_connected();

  OutputBatcher batcher(emitter, shared.scrollback);
  std::string carry;
  char buf[2048];
  bool open = true;
  while (open) {
    auto wait = batcher.tick();
    pollfd fds[2] = {{sock.get(), POLLIN, 0}, {input.wait_fd(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(wait.count()));
    if (fds[0].revents) {
      auto n = ::recv(sock.get(), buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // nothing after all
      } else if (n <= 0) {
        break;
      } else {
        carry.append(buf, static_cast<std::size_t>(n));
        TelnetParsed parsed = telnet_parse(carry);
        if (!parsed.replies.empty()) write_all(sock.get(), parsed.replies);
        carry.erase(0, parsed.used);
        batcher.append(parsed.data);
      }
    }
    if (fds[1].revents & POLLIN) {
      SessionInput msg;
      for (bool more = true; more;) {
        switch (input.try_recv(msg)) {
          case InputReceiver::Status::Empty: more = false; break;
          case InputReceiver::Status::Disconnected: open = more = false; break;
          case InputReceiver::Status::Message:
            if (msg.kind == SessionInput::Kind::Data)
              write_all(sock.get(), msg.data);
            else if (msg.kind == SessionInput::Kind::Close)
              open = more = false;
            break;  // Resize: the window size is not negotiated
        }
      }
    }
  }
  batcher.flush();
  end();
  emitter.emit_terminal_closed();
}

}  // namespace vl
