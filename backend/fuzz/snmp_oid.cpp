// OIDs as the user types them: an accepted text reads back as the same OID.
#include "snmp/snmp.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  std::string text(vl::fuzz::text(data, size));
  auto oid = vl::snmp::parse_oid(text, &error);
  if (!oid) {
    vl::fuzz::expect(!error.empty(), "a refused OID says why");
    return 0;
  }
  std::string again_error;
  auto again = vl::snmp::parse_oid(vl::snmp::oid_text(*oid), &again_error);
  vl::fuzz::expect(again && *again == *oid, "an OID's text reads back as the same OID");
  // It also encodes into a request.
  (void)vl::snmp::encode_request(0xA0, 1, "public", {*oid}, 0, 0);
  return 0;
}
