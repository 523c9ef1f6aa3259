// Content-policy header text: a parsed policy written out and parsed again is the same policy.
#include "config/app_config.hpp"
#include "support.hpp"

namespace {
bool same(const vl::ContentPolicy& a, const vl::ContentPolicy& b) {
  if (a.directives.size() != b.directives.size()) return false;
  for (std::size_t i = 0; i < a.directives.size(); ++i)
    if (a.directives[i].name != b.directives[i].name || a.directives[i].sources != b.directives[i].sources)
      return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto policy = vl::ContentPolicy::parse(vl::fuzz::text(data, size));
  auto header = policy.to_header();
  vl::fuzz::expect(same(vl::ContentPolicy::parse(header), policy), "a policy reads back from its own header");
  for (const auto& d : policy.directives) vl::fuzz::expect(policy.find(d.name) != nullptr, "every directive is found");
  return 0;
}
