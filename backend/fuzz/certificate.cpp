// DER certificates as a TLS server presents them.
#include "support.hpp"
#include "tlscheck/cert_report.hpp"

#include <chrono>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1780000000));
  auto report = vl::tls::cert_report(vl::fuzz::bytes(data, size), now, &error);
  if (report) (void)vl::fuzz::bridge_text(*report);
  else vl::fuzz::expect(!error.empty(), "a refused certificate says why");
  return 0;
}
