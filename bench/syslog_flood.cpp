// Syslog under a flood, beside rsyslog's UDP input.
//
// Measures: 500,000 RFC 3164 datagrams sent to 127.0.0.1 as fast as one sender thread can
// (sendmmsg, 64 per call), first to our listener (`syslog_start` through the real command path,
// events counted by a sink in place of the window), then to `rsyslogd -n` with its own config
// (imudp, every message to a file), alternately, three rounds each. Printed per side: the share
// of datagrams that the listener took from the kernel (Udp InDatagrams of /proc/net/snmp), the
// kernel's drops for want of buffer (RcvbufErrors), the send rate, and whether the last line came
// through parsed (ours: in the last event; rsyslog: the last line of its file). Medians and the
// ratio ours / rsyslog of the shares.
//
// The whole program runs in a network namespace of its own (it unshares at start, as root), so
// the kernel counters are ours alone and nothing else on the machine is touched.
#include "bench_pair.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace {

constexpr int kDatagrams = 500000, kRounds = 3, kPerCall = 64;
constexpr std::uint16_t kOurPort = 5514, kPeerPort = 5515;

std::string line(int i) {
  return "<134>Dec 17 10:00:00 bench-host app[4242]: flood message number " + std::to_string(i) +
         " with a little padding to look like a real log line";
}

// The Udp counters of this namespace.
std::map<std::string, long> udp_counters() {
  std::ifstream in("/proc/net/snmp");
  std::string head, values;
  std::map<std::string, long> out;
  while (std::getline(in, head) && std::getline(in, values)) {
    if (head.rfind("Udp:", 0) != 0) continue;
    std::istringstream h(head.substr(4)), v(values.substr(4));
    std::string name;
    long value;
    while (h >> name && v >> value) out[name] = value;
  }
  return out;
}

// Sends every line once; answers datagrams per second.
double flood(std::uint16_t port, const std::vector<std::string>& lines) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  auto start = bench::Clock::now();
  for (int i = 0; i < kDatagrams; i += kPerCall) {
    mmsghdr msgs[kPerCall] = {};
    iovec iov[kPerCall];
    int n = std::min(kPerCall, kDatagrams - i);
    for (int k = 0; k < n; ++k) {
      iov[k] = {const_cast<char*>(lines[i + k].data()), lines[i + k].size()};
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    for (int sent = 0; sent < n;) {
      int r = ::sendmmsg(fd, msgs + sent, n - sent, 0);
      if (r <= 0) break;
      sent += r;
    }
  }
  double s = bench::seconds_since(start);
  ::close(fd);
  return kDatagrams / s;
}

// Counts the messages and keeps the newest one.
// The last message of the latest "syslog://message" event, for the sender to wait on.
class LastMessage {
 public:
  void take(std::string_view name, const vl::Json& payload) {
    if (name != "syslog://message" || !payload.is_array() || payload.empty()) return;
    std::lock_guard lock(mu_);
    last_ = payload.back().value("message", "");
    cv_.notify_all();
  }
  bool wait_for(const std::string& message, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return last_ == message; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string last_;
};

struct Round {
  double share = 0;  // datagrams taken from the kernel / sent
  long drops = 0;
  double rate = 0;
  bool last_parsed = false;
};

Round measure(std::uint16_t port, const std::vector<std::string>& lines, const std::function<bool()>& last_parsed) {
  auto before = udp_counters();
  Round r;
  r.rate = flood(port, lines);
  r.last_parsed = last_parsed();
  auto after = udp_counters();
  r.share = double(after["InDatagrams"] - before["InDatagrams"]) / kDatagrams;
  r.drops = after["RcvbufErrors"] - before["RcvbufErrors"];
  return r;
}

bool port_bound(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  std::string l;
  while (std::getline(in, l))
    if (l.find(hex) != std::string::npos && l.find(hex) < 30) return true;
  return false;
}

std::string last_line_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string l, last;
  while (std::getline(in, l)) last = l;
  return last;
}

std::optional<std::string> rsyslogd_path() {
  for (const char* p : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd"})
    if (::access(p, X_OK) == 0) return p;
  return std::nullopt;
}

// One run of rsyslogd in the foreground with its own configuration and files in `dir`.
std::optional<Round> rsyslog_round(const std::string& rsyslogd, const std::filesystem::path& dir,
                                   const std::vector<std::string>& lines) {
  auto conf = dir / "rsyslog.conf";
  auto out = dir / "out.log";
  std::filesystem::remove(out);
  {
    std::ofstream c(conf);
    c << "global(workDirectory=\"" << dir.string() << "\")\n"
      << "module(load=\"imudp\")\n"
      // The same kernel buffer as ours asks for, so both start from the same burst room.
      << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << kPeerPort << "\" rcvbufSize=\"8m\")\n"
      << "*.* action(type=\"omfile\" file=\"" << out.string() << "\")\n";
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0), ::dup2(devnull, 1), ::dup2(devnull, 2);
    ::execl(rsyslogd.c_str(), rsyslogd.c_str(), "-n", "-f", conf.c_str(), "-i", (dir / "pid").c_str(), nullptr);
    ::_exit(127);
  }
  auto deadline = bench::Clock::now() + std::chrono::seconds(10);
  while (!port_bound(kPeerPort) && bench::Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::optional<Round> r;
  if (port_bound(kPeerPort)) {
    const std::string last = lines.back().substr(lines.back().find("app[4242]:"));
    r = measure(kPeerPort, lines, [&] {
      // rsyslog writes asynchronously: wait until the file stops growing.
      std::uintmax_t size = 0;
      for (auto until = bench::Clock::now() + std::chrono::seconds(30); bench::Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::error_code ec;
        auto now = std::filesystem::file_size(out, ec);
        if (!ec && now == size && now > 0) break;
        size = ec ? 0 : now;
      }
      return last_line_of(out).find(last) != std::string::npos;
    });
  } else {
    bench::note("rsyslogd did not bind its port within 10 s");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return r;
}

}  // namespace

int main() {
  bench::title("syslog: 500,000 datagrams at full speed, share received and parsed; ours vs rsyslog imudp");
  if (!bench::own_network_namespace()) return 0;

  std::vector<std::string> lines;
  lines.reserve(kDatagrams);
  for (int i = 0; i < kDatagrams; ++i) lines.push_back(line(i));
  const std::string last_message = lines.back().substr(lines.back().find("app[4242]:"));

  char tmpl[] = "/tmp/vorlinde-bench-syslog-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  LastMessage received;
  bench::BenchApp app([&](std::string_view name, const vl::Json& payload) { received.take(name, payload); });
  auto rsyslogd = rsyslogd_path();
  if (!rsyslogd) bench::note("peer rsyslogd: not run (not installed; scripts/setup installs rsyslog)");

  std::vector<Round> ours, peer;
  for (int round = 0; round < kRounds; ++round) {
    auto started = app.call("syslog_start", {{"port", kOurPort}});
    if (!started.ok()) {
      bench::note("syslog_start failed: " + started.error_text());
      break;
    }
    ours.push_back(measure(kOurPort, lines, [&] { return received.wait_for(last_message, std::chrono::seconds(30)); }));
    app.call("syslog_stop", vl::Json::object());
    if (rsyslogd)
      if (auto r = rsyslog_round(*rsyslogd, dir, lines)) peer.push_back(*r);
  }

  auto report = [](const std::string& who, const std::vector<Round>& rs) {
    std::vector<double> shares, rates;
    long drops = 0;
    bool parsed = !rs.empty();
    for (const auto& r : rs) {
      shares.push_back(r.share * 100), rates.push_back(r.rate / 1000), drops += r.drops;
      parsed &= r.last_parsed;
    }
    bench::row(who + ", median share received", bench::median(shares), "%", 2);
    bench::row(who + ", kernel drops (all rounds)", double(drops), "datagrams", 0);
    bench::row(who + ", median send rate", bench::median(rates), "k/s", 0);
    bench::note(who + ": last line parsed and delivered in every round: " + (parsed ? "yes" : "no"));
    return bench::median(shares);
  };
  double a = ours.empty() ? 0 : report("vorlinde", ours);
  double b = peer.empty() ? 0 : report("rsyslog imudp", peer);
  if (a > 0 && b > 0) bench::row("ratio of shares, vorlinde / rsyslog", a / b, "", 3);

  std::filesystem::remove_all(dir);
}
