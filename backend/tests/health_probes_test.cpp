#include "health/probes.hpp"
#include "support/lookups_certs.hpp"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// A TLS server on the first address that "localhost" resolves to (the probe connects there only),
// serving connections one at a time with `handle` until the object ends.
class LocalhostServer {
 public:
  explicit LocalhostServer(std::function<void(int)> handle) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo("localhost", "0", &hints, &res) != 0) return;
    fd_ = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, res->ai_addr, res->ai_addrlen) == 0 && ::listen(fd_, 8) == 0) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
      port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ::freeaddrinfo(res);
    thread_ = std::thread([this, handle = std::move(handle)] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // shut down
        handle(c);
        ::close(c);
      }
    });
  }
  ~LocalhostServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The phases of the HTTPS probe: each failure leaves that phase and every later one absent.
TEST(HealthProbes, HttpsTimingPhases) {
  using vl::test::CertSpec;
  auto spec = [](std::vector<std::string> sans, bool is_ca = false) {
    CertSpec s;
    if (is_ca) s.subject = {{"CN", "Vorlinde Test CA"}};
    s.sans = std::move(sans);
    s.is_ca = is_ca;
    return s;
  };
  auto ca = vl::test::make_cert(spec({}, true));
  auto good = vl::test::make_cert(spec({"DNS:localhost"}), &ca);
  auto other_name = vl::test::make_cert(spec({"DNS:other.test"}), &ca);
  auto self_signed = vl::test::make_cert(spec({"DNS:localhost"}));
  auto ca_file = std::filesystem::temp_directory_path() / ("vl-probes-ca-" + std::to_string(::getpid()) + ".pem");
  std::ofstream(ca_file) << ca.cert_pem;
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);

  auto answer = [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); };
  auto nothing = [](const std::string&) { return std::string(); };
  LocalhostServer ok_server(vl::test::https_handler(good, answer));
  LocalhostServer silent_server(vl::test::https_handler(good, nothing));
  LocalhostServer wrong_name_server(vl::test::https_handler(other_name, answer));
  LocalhostServer untrusted_server(vl::test::https_handler(self_signed, answer));
  std::uint16_t refused_port;
  {
    LocalhostServer gone([](int) {});
    refused_port = gone.port();
  }

  struct Case {
    const char* what;
    std::string host;
    std::uint16_t port;
    int phases;  // how many of dns, connect, tls, ttfb are present
  };
  std::vector<Case> cases = {
      {"complete", "localhost", ok_server.port(), 4},
      {"closed without a byte", "localhost", silent_server.port(), 3},
      {"certificate for another name", "localhost", wrong_name_server.port(), 2},
      {"untrusted certificate", "localhost", untrusted_server.port(), 2},
      {"refused", "localhost", refused_port, 1},
      {"unresolvable", "no-such-host.invalid", 443, 0},
  };
  for (const auto& c : cases) {
    vl::HealthSettings s = vl::default_health_settings();
    s.web_host = c.host;
    s.web_port = c.port;
    auto t = vl::probe_https_timing(s);
    std::vector<bool> got = {t.dns_ms.has_value(), t.connect_ms.has_value(), t.tls_ms.has_value(),
                             t.ttfb_ms.has_value()};
    std::vector<bool> want(4, false);
    for (int i = 0; i < c.phases; ++i) want[i] = true;
    EXPECT_EQ(got, want) << c.what;
  }
  ::unsetenv("SSL_CERT_FILE");
  std::filesystem::remove(ca_file);
}

}  // namespace
