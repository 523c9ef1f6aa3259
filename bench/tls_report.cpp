// The TLS certificate report beside `openssl s_client`, against an openssl s_server.
//
// Measures: the wall time of `tls_inspect` (connect, handshake, certificate report) through the
// real command path, against `openssl s_client -connect ... -servername localhost` with its
// input closed (connect, handshake, the certificate printed), alternately, five times each,
// against `openssl s_server` with a self-signed RSA-2048 certificate. Printed: both medians, the
// ratio ours / s_client, and whether both saw the same certificate (the PEM that s_client prints
// equals the served file; our subject and issuer equal the ones s_client names).
//
// The program runs in a network namespace of its own (it unshares at start, as root).
#include "bench_pair.hpp"
#include "support/lookups_peers.hpp"
#include "support/test_app.hpp"

#include <fstream>
#include <sstream>

namespace {

constexpr int kRuns = 5;
const std::string kAddr = "127.0.0.1";
constexpr std::uint16_t kPort = 8443;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "subject=C = DE, O = Vorlinde Test, CN = localhost" as our report writes it.
std::string name_line(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1), norm;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v.compare(i, 3, " = ") == 0) norm += '=', i += 2;
      else norm += v[i];
    }
    return norm;
  }
  return "";
}

std::string pem_block(const std::string& out) {
  auto begin = out.find("-----BEGIN CERTIFICATE-----");
  auto end = out.find("-----END CERTIFICATE-----");
  if (begin == std::string::npos || end == std::string::npos) return "";
  return out.substr(begin, end + 25 - begin) + "\n";
}

}  // namespace

int main() {
  bench::title("TLS: certificate report of an openssl s_server; ours vs openssl s_client");
  if (!bench::own_network_namespace()) return 0;
  vl::test::TempDir dir;
  auto key = dir.path() / "k.pem", cert = dir.path() / "c.pem";
  if (vl::test::sh("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout " + key.string() + " -out " +
                   cert.string() +
                   " -subj '/C=DE/O=Vorlinde Test/CN=localhost' -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1'"
                   " 2>/dev/null") != 0)
    return bench::not_run("openssl could not make a certificate");
  vl::test::Peer server({"openssl", "s_server", "-quiet", "-accept", kAddr + ":" + std::to_string(kPort), "-cert",
                         cert.string(), "-key", key.string()});
  if (!vl::test::wait_tcp_listening(kAddr, kPort))
    return bench::not_run("openssl s_server did not listen: " + server.log());
  const std::string served = read_text(cert);

  bench::BenchApp app;
  bench::Pair pair{"vorlinde tls_inspect", "openssl s_client"};
  for (int run = 0; run < kRuns; ++run) {
    auto start = bench::Clock::now();
    auto out = app.call("tls_inspect", {{"host", kAddr}, {"port", kPort}});
    double seconds = bench::seconds_since(start);
    if (!out.ok()) {
      bench::note("tls_inspect failed: " + out.error_text());
      break;
    }
    pair.ours.push_back(seconds);

    auto peer = bench::run_peer({"openssl", "s_client", "-connect", kAddr + ":" + std::to_string(kPort),
                                 "-servername", "localhost"},
                                std::chrono::seconds(10));
    if (!peer) continue;
    pair.peer.push_back(peer->seconds);
    if (pem_block(peer->result.out) != served) pair.differ("s_client saw another certificate");
    if (name_line(peer->result.out, "subject") != out.json()["subject"]) pair.differ("subject differs");
    if (name_line(peer->result.out, "issuer") != out.json()["issuer"]) pair.differ("issuer differs");
  }
  pair.print();
}
