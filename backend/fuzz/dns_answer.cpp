// Whole DNS answer messages as a server sends them.
#include "dns/dns_message.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto records = vl::dns::decode_answers(vl::fuzz::bytes(data, size), &error);
  if (!records) vl::fuzz::expect(!error.empty(), "an unreadable message says why");
  else
    for (const auto& r : *records) {
      vl::fuzz::expect(!r.name.empty() && r.name.back() == '.', "owner names are fully qualified");
      (void)vl::dns::type_name(r.type);
    }
  return 0;
}
