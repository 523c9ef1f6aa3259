// The strict JSON reader behind bridge calls, sharing datagrams and update manifests. What it
// accepts has no repeated key and reads back the same from its own text.
#include "lib/json.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error, argument;
  auto value = vl::parse_json_strict(vl::fuzz::text(data, size), &error, &argument);
  if (!value) {
    vl::fuzz::expect(!error.empty(), "a refused text says why");
    return 0;
  }
  std::string again_error;
  auto again = vl::parse_json_strict(value->dump(), &again_error);
  vl::fuzz::expect(again && *again == *value, "an accepted value reads back from its own text");
  (void)vl::describe_json_value(*value);
  return 0;
}
