// TFTP download of 64 MiB beside tftpd-hpa, both driven by the tftp-hpa client.
//
// Measures: the wall time of `tftp -m binary 127.0.0.1 PORT -c get big.bin` (lock-step, 512-byte
// blocks, one ACK per block) against our server (`tftp_start` through the real command path)
// and against `in.tftpd -L` (tftpd-hpa in the foreground, serving the same folder), alternately,
// five rounds each (the peer is sometimes fast, sometimes slow, as the scheduler places it). Printed: median seconds per side, the ratio ours / tftpd-hpa, and whether
// every copy matched the file byte for byte.
//
// The program runs in a network namespace of its own (it unshares at start, as root).
#include "bench_pair.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <random>
#include <thread>

namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr int kRounds = 5;
constexpr std::uint16_t kOurPort = 6969, kPeerPort = 6970;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One download; seconds and whether the copy is identical, or nothing when the client failed.
std::optional<std::pair<double, bool>> download(std::uint16_t port, const std::filesystem::path& out,
                                                const std::string& want) {
  std::filesystem::remove(out);
  auto run = bench::run_peer({"tftp", "-m", "binary", "127.0.0.1", std::to_string(port), "-c", "get", "big.bin",
                              out.string()},
                             std::chrono::seconds(120));
  if (!run) return std::nullopt;
  if (run->result.exit_code != 0) {
    bench::note("tftp client failed: " + run->result.err);
    return std::nullopt;
  }
  return std::pair{run->seconds, read_all(out) == want};
}

bool port_bound(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  std::string l;
  while (std::getline(in, l))
    if (auto at = l.find(hex); at != std::string::npos && at < 30) return true;
  return false;
}

}  // namespace

int main() {
  bench::title("tftp: 64 MiB download with the tftp-hpa client, 512-byte blocks; ours vs tftpd-hpa");
  if (!bench::own_network_namespace()) return 0;

  char tmpl[] = "/tmp/vorlinde-bench-tftp-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);
  auto served = dir / "served";
  std::filesystem::create_directory(served);
  ::chmod(served.c_str(), 0755);
  std::string want(kSize, '\0');
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
    auto v = rng();
    std::memcpy(want.data() + i, &v, 8);
  }
  {
    std::ofstream f(served / "big.bin", std::ios::binary);
    f.write(want.data(), static_cast<std::streamsize>(want.size()));
  }
  ::chmod((served / "big.bin").c_str(), 0644);

  bench::BenchApp app;
  auto started = app.call("tftp_start", {{"dir", served.string()}, {"port", kOurPort}, {"writable", false}});
  if (!started.ok()) bench::note("tftp_start failed: " + started.error_text());

  const char* tftpd = ::access("/usr/sbin/in.tftpd", X_OK) == 0 ? "/usr/sbin/in.tftpd" : nullptr;
  pid_t peer = -1;
  if (tftpd) {
    peer = ::fork();
    if (peer == 0) {
      // All IPv4 addresses of the namespace, as ours binds: a literal loopback address is not
      // resolved where no other interface has an address.
      std::string addr = ":" + std::to_string(kPeerPort);
      ::execl(tftpd, tftpd, "-L", "-4", "-u", "nobody", "-a", addr.c_str(), "-s", served.c_str(), nullptr);
      ::_exit(127);
    }
    for (auto until = bench::Clock::now() + std::chrono::seconds(5); !port_bound(kPeerPort) && bench::Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!port_bound(kPeerPort)) bench::note("in.tftpd did not bind its port within 5 s");
  } else {
    bench::note("peer in.tftpd: not run (not installed; scripts/setup installs tftpd-hpa)");
  }

  std::vector<double> ours, theirs;
  bool same = true;
  for (int r = 0; r < kRounds; ++r) {
    if (started.ok())
      if (auto d = download(kOurPort, dir / "ours.bin", want)) ours.push_back(d->first), same &= d->second;
    if (peer > 0 && port_bound(kPeerPort))
      if (auto d = download(kPeerPort, dir / "theirs.bin", want)) theirs.push_back(d->first), same &= d->second;
  }
  if (!ours.empty()) bench::row("vorlinde tftp server, median", bench::median(ours), "s", 2);
  if (!theirs.empty()) bench::row("tftpd-hpa, median", bench::median(theirs), "s", 2);
  if (!ours.empty() && !theirs.empty()) bench::row("ratio vorlinde / tftpd-hpa", bench::median(ours) / bench::median(theirs), "", 3);
  bench::note(std::string("every copy identical to the file: ") + (same ? "yes" : "no"));

  if (peer > 0) {
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
}
