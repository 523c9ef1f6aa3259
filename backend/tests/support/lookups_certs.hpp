// Certificates made by the tests: self-signed or issued by a test CA, with the fields a test needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vl::test {

struct NameEntry {
  std::string field;  // "CN", "O", ... or a dotted identifier
  std::string value;
  int asn1_type = 0x0C;  // UTF8String unless told
  bool joins_previous = false;  // same relative distinguished name as the entry before
};

struct CertSpec {
  std::vector<NameEntry> subject{{"CN", "localhost"}};
  long not_before_s = -3600;  // relative to now
  long not_after_s = 30L * 86400;
  std::vector<std::uint8_t> serial{0x01, 0x02, 0x03};
  std::vector<std::string> sans;  // "DNS:x", "IP:1.2.3.4", "email:a@b" (one extension)
  bool duplicate_san_extension = false;
  bool ed25519 = false;  // else EC P-256
  bool is_ca = false;
};

struct MadeCert {
  std::string cert_pem;
  std::string key_pem;
  std::vector<std::uint8_t> der;
};

// Signed by `issuer` when given, else by its own key.
MadeCert make_cert(const CertSpec& spec, const MadeCert* issuer = nullptr);

// A connection handler for TcpServer that speaks TLS with `cert` and answers one HTTP request:
// `respond` gets the request head and returns the raw bytes to send (status line onwards).
std::function<void(int fd)> https_handler(const MadeCert& cert,
                                          std::function<std::string(const std::string& head)> respond);

}  // namespace vl::test
