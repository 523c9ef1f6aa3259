#include "lib/command.hpp"
#include "lib/idna.hpp"
#include "lib/text.hpp"
#include "tlscheck/cert_report.hpp"
#include "tlscheck/tls_client.hpp"

namespace vl::tls {
namespace {

// The bound on the connect and on each read and write.
constexpr auto kIoTimeout = std::chrono::seconds(10);

Outcome inspect_tls(const std::string& typed_host, std::uint16_t port) {
  // The server name goes out (and the certificate is matched) in its A-label form.
  std::string name_error;
  auto ascii = ascii_host(typed_host, &name_error);
  if (!ascii) return fail(name_error);
  const std::string& host = *ascii;
  std::string err;
  auto client = TlsClient::create({.verify_certificate = false, .verify_hostname = false}, &err);
  if (!client) return fail(err);
  UniqueFd fd = connect_tcp(host, port, kIoTimeout, &err);
  if (!fd) return fail("Could not connect to " + typed_host + ":" + std::to_string(port) + ": " + err);
  set_io_timeouts(fd.get(), kIoTimeout);
  auto conn = client->handshake(std::move(fd), host, &err);
  if (!conn) return fail("TLS handshake failed: " + err);
  auto der = conn->peer_certificate_der();
  if (der.empty()) return fail("Server presented no certificate");
  auto report = cert_report(der, std::chrono::system_clock::now(), &err);
  if (!report) return fail("Parse error: " + err);
  return ok(std::move(*report));
}

}  // namespace

VL_COMMAND_WAITS(tls_inspect) {
  std::string host = trim_unicode(inv.text("host", TextUse::Host));
  std::uint16_t port = inv.u16("port");
  if (host.empty()) return fail("Enter a host to inspect");
  if (port == 0) return fail("Port must be 1\u2013" "65535: 0");
  return inspect_tls(host, port);
}

}  // namespace vl::tls
