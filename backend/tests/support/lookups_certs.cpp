#include "support/lookups_certs.hpp"

#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vl::test {
namespace {

std::string bio_text(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

X509_NAME* build_name(const std::vector<NameEntry>& entries) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& e : entries) {
    ASN1_OBJECT* obj = OBJ_txt2obj(e.field.c_str(), 0);
    if (!obj) throw std::runtime_error("bad name field " + e.field);
    X509_NAME_add_entry_by_OBJ(name, obj, e.asn1_type == 0x0C ? MBSTRING_UTF8 : e.asn1_type,
                               reinterpret_cast<const unsigned char*>(e.value.data()),
                               static_cast<int>(e.value.size()), -1, e.joins_previous ? -1 : 0);
    ASN1_OBJECT_free(obj);
  }
  return name;
}

void add_ext(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

MadeCert make_cert(const CertSpec& spec, const MadeCert* issuer) {
  EVP_PKEY* key = spec.ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                               : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  BIGNUM* bn = BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), spec.not_before_s);
  X509_gmtime_adj(X509_getm_notAfter(cert), spec.not_after_s);
  X509_NAME* subject = build_name(spec.subject);
  X509_set_subject_name(cert, subject);
  X509_set_pubkey(cert, key);

  EVP_PKEY* sign_key = key;
  X509* issuer_cert = nullptr;
  if (issuer) {
    BIO* b = BIO_new_mem_buf(issuer->key_pem.data(), static_cast<int>(issuer->key_pem.size()));
    sign_key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    const unsigned char* p = issuer->der.data();
    issuer_cert = d2i_X509(nullptr, &p, static_cast<long>(issuer->der.size()));
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  } else {
    X509_set_issuer_name(cert, subject);
  }
  if (spec.is_ca) add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
  if (!spec.sans.empty()) {
    std::string joined;
    for (const auto& s : spec.sans) joined += (joined.empty() ? "" : ",") + s;
    add_ext(cert, NID_subject_alt_name, joined);
    if (spec.duplicate_san_extension) add_ext(cert, NID_subject_alt_name, joined);
  }
  X509_sign(cert, sign_key, spec.ed25519 && !issuer ? nullptr : EVP_sha256());

  MadeCert out;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  out.cert_pem = bio_text(b);
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(b);
  BIO_free(b);
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  out.der.assign(der, der + len);
  OPENSSL_free(der);

  if (sign_key != key) EVP_PKEY_free(sign_key);
  X509_free(issuer_cert);
  X509_NAME_free(subject);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

std::function<void(int fd)> https_handler(const MadeCert& cert,
                                          std::function<std::string(const std::string& head)> respond) {
  auto ctx = std::shared_ptr<SSL_CTX>(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  BIO* b = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  b = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  SSL_CTX_use_certificate(ctx.get(), x);
  SSL_CTX_use_PrivateKey(ctx.get(), k);
  X509_free(x);
  EVP_PKEY_free(k);
  return [ctx, respond](int fd) {
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      std::string answer = respond(head);
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  };
}

}  // namespace vl::test
