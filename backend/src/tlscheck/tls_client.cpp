#include "tlscheck/tls_client.hpp"

#include "platform/address_lookup.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vl::tls {
namespace {

// The reason of the last OpenSSL failure, with the verification result when there is one.
std::string ssl_error_text(SSL* ssl, int rc, const char* fallback) {
  int code = ssl ? SSL_get_error(ssl, rc) : SSL_ERROR_SSL;
  // A socket time-out surfaces as a retry request on our blocking sockets.
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return "operation timed out";
  }
  if (ssl && SSL_get_verify_result(ssl) != X509_V_OK) {
    long v = SSL_get_verify_result(ssl);
    ERR_clear_error();
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(v);
  }
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    // "error:0A000086:SSL routines::certificate verify failed" -> keep the reason.
    std::string s = buf;
    auto pos = s.rfind(':');
    return pos == std::string::npos ? s : s.substr(pos + 1);
  }
  if (code == SSL_ERROR_SYSCALL) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return "timed out";
    if (errno) return std::strerror(errno);
    return "connection closed by peer";
  }
  if (code == SSL_ERROR_ZERO_RETURN) return "connection closed by peer";
  return fallback;
}

}  // namespace

namespace {

// One non-blocking connect, waited for until `deadline`; 0 or the errno of the failure.
int connect_until(int fd, const LookedUpAddress& a, std::chrono::steady_clock::time_point deadline) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  if (::connect(fd, a.sockaddr_ptr(), a.len) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  if (::fcntl(fd, F_SETFL, flags) != 0) return errno;
  return 0;
}

}  // namespace

UniqueFd connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                     std::string* error) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  auto found = look_up_addresses(host, std::to_string(port), hints);
  if (!found.ok()) {
    if (error) *error = found.error_text();
    return {};
  }
  std::string last = "no address";
  UniqueFd out;
  for (const auto& a : found.addresses) {
    UniqueFd fd(::socket(a.family, a.socktype | SOCK_CLOEXEC, a.protocol));
    if (!fd) {
      last = std::strerror(errno);
      continue;
    }
    int e = connect_until(fd.get(), a, deadline);
    if (e == 0) {
      out = std::move(fd);
      break;
    }
    last = std::strerror(e);
    if (e == ETIMEDOUT && std::chrono::steady_clock::now() >= deadline) break;
  }
  if (!out && error) *error = last;
  return out;
}

void set_io_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::unique_ptr<TlsClient> TlsClient::create(const TlsOptions& options, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    if (error) *error = ssl_error_text(nullptr, 0, "could not create the TLS context");
    return nullptr;
  }
  if (options.verify_certificate) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      if (error) *error = ssl_error_text(nullptr, 0, "could not load the system certificate store");
      SSL_CTX_free(ctx);
      return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  return std::unique_ptr<TlsClient>(new TlsClient(ctx, options));
}

TlsClient::~TlsClient() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

std::unique_ptr<TlsConnection> TlsClient::handshake(UniqueFd fd, const std::string& server_name,
                                                    std::string* error) {
  ERR_clear_error();
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  if (!ssl) {
    if (error) *error = ssl_error_text(nullptr, 0, "could not create the TLS session");
    return nullptr;
  }
  std::unique_ptr<TlsConnection> conn(new TlsConnection(ssl, std::move(fd)));
  SSL_set_fd(ssl, conn->fd_.get());
  in6_addr probe;
  bool is_ip = ::inet_pton(AF_INET, server_name.c_str(), &probe) == 1 ||
               ::inet_pton(AF_INET6, server_name.c_str(), &probe) == 1;
  SSL_set_tlsext_host_name(ssl, server_name.c_str());
  if (options_.verify_certificate && options_.verify_hostname) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip)
      X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), 0);
  }
  errno = 0;
  int rc = SSL_connect(ssl);
  if (rc != 1) {
    if (error) *error = ssl_error_text(ssl, rc, "handshake failed");
    return nullptr;
  }
  return conn;
}

TlsConnection::~TlsConnection() { SSL_free(static_cast<SSL*>(ssl_)); }

bool TlsConnection::write_all(const std::string& data, std::string* error) {
  SSL* ssl = static_cast<SSL*>(ssl_);
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t n = 0;
    errno = 0;
    int rc = SSL_write_ex(ssl, data.data() + done, data.size() - done, &n);
    if (rc != 1) {
      if (error) *error = ssl_error_text(ssl, rc, "write failed");
      return false;
    }
    done += n;
  }
  return true;
}

bool TlsConnection::read_to_end(std::string* out, std::size_t max_bytes, std::chrono::milliseconds total,
                                std::string* error) {
  SSL* ssl = static_cast<SSL*>(ssl_);
  auto deadline = std::chrono::steady_clock::now() + total;
  char buf[16384];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (error) *error = "the answer took too long";
      return false;
    }
    std::size_t n = 0;
    errno = 0;
    int rc = SSL_read_ex(ssl, buf, sizeof buf, &n);
    if (rc == 1) {
      if (out->size() + n > max_bytes) {
        if (error) *error = "the answer is too large";
        return false;
      }
      out->append(buf, n);
      continue;
    }
    int code = SSL_get_error(ssl, rc);
    if (code == SSL_ERROR_ZERO_RETURN) return true;
    // A peer that closes the socket without close_notify has still ended the stream.
    if (code == SSL_ERROR_SYSCALL && errno == 0) {
      ERR_clear_error();
      return true;
    }
    if (code == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return true;
    }
    if (error) *error = ssl_error_text(ssl, rc, "read failed");
    return false;
  }
}

bool TlsConnection::read_some(char* buf, std::size_t size, std::size_t* got, std::string* error) {
  SSL* ssl = static_cast<SSL*>(ssl_);
  errno = 0;
  int rc = SSL_read_ex(ssl, buf, size, got);
  if (rc == 1) return true;
  if (error) *error = ssl_error_text(ssl, rc, "read failed");
  return false;
}

std::vector<std::uint8_t> TlsConnection::peer_certificate_der() const {
  X509* cert = SSL_get1_peer_certificate(static_cast<SSL*>(ssl_));
  if (!cert) return {};
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  std::vector<std::uint8_t> out;
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

}  // namespace vl::tls
