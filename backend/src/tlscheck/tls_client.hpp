// A blocking TLS client over a connected TCP socket (OpenSSL underneath).
//
// Certificate validation (against the system store; SSL_CERT_FILE/SSL_CERT_DIR are honoured) and
// host-name validation can each be switched off; the server name is always sent. After the
// handshake the peer's leaf certificate is available as DER.
//
//   std::string err;
//   auto fd = vl::tls::connect_tcp("example.com", 443, std::chrono::seconds(10), &err);   // tries every address in order
//   vl::tls::set_io_timeouts(fd.get(), std::chrono::seconds(12));
//   auto client = vl::tls::TlsClient::create({}, &err);
//   auto conn = client->handshake(std::move(fd), "example.com", &err);
//   conn->write_all(request, &err); conn->read_to_end(limits, &out, &err);
#pragma once

#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vl::tls {

// Resolves `host` with the system resolver and connects to each address in turn until one
// connects, all of them within `timeout` (after which the error is "Connection timed out").
// An empty UniqueFd with *error set (the last failure's text) when none does. The socket
// answered is blocking.
UniqueFd connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                     std::string* error);

// Read and write time-outs on a socket; failures are ignored.
void set_io_timeouts(int fd, std::chrono::milliseconds timeout);

struct TlsOptions {
  bool verify_certificate = true;  // chain checked against the system store
  bool verify_hostname = true;     // name (or IP address) checked against the certificate
};

class TlsConnection;

class TlsClient {
 public:
  // Nullptr with *error when the TLS library cannot be set up.
  static std::unique_ptr<TlsClient> create(const TlsOptions& options, std::string* error);
  ~TlsClient();

  // Runs the handshake over `fd` with `server_name` sent (and checked, when asked). Nullptr with
  // *error (the TLS library's reason) on failure.
  std::unique_ptr<TlsConnection> handshake(UniqueFd fd, const std::string& server_name, std::string* error);

 private:
  TlsClient(void* ctx, TlsOptions options) : ctx_(ctx), options_(options) {}
  void* ctx_;  // SSL_CTX
  TlsOptions options_;
};

class TlsConnection {
 public:
  ~TlsConnection();
  bool write_all(const std::string& data, std::string* error);
  // Reads until the peer ends the stream. Fails on a read error, on a time-out of the socket, when
  // more than `max_bytes` arrive, or when `total` has passed since the call.
  bool read_to_end(std::string* out, std::size_t max_bytes, std::chrono::milliseconds total, std::string* error);
  // Reads what has arrived: at least one byte, at most `size`. Fails on a read error, a time-out
  // of the socket, or the end of the stream.
  bool read_some(char* buf, std::size_t size, std::size_t* got, std::string* error);
  // The peer's leaf certificate in DER; empty when it sent none.
  std::vector<std::uint8_t> peer_certificate_der() const;

 private:
  friend class TlsClient;
  TlsConnection(void* ssl, UniqueFd fd) : ssl_(ssl), fd_(std::move(fd)) {}
  void* ssl_;  // SSL
  UniqueFd fd_;
};

}  // namespace vl::tls
