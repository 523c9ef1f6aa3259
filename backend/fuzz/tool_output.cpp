// What system programs print and what the user types for them: traceroute lines, the Wi-Fi list
// of nmcli and address blocks in CIDR form. The first byte picks the parser.
#include "support.hpp"
#include "sweep/sweep.hpp"
#include "traceroute/traceroute.hpp"
#include "wifiscan/wifiscan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto text = vl::fuzz::text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::size_t start = 0;
      while (start <= text.size()) {
        auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (auto hop = vl::parse_tracert_line(line)) (void)vl::fuzz::bridge_text(hop->to_json());
        if (nl == std::string_view::npos) break;
        start = nl + 1;
      }
      break;
    }
    case 1:
      (void)vl::fuzz::bridge_text(vl::parse_wifi_list(text));
      break;
    case 2: {
      std::string error;
      auto block = vl::sweep::parse_block(std::string(text), &error);
      if (block) {
        vl::fuzz::expect(block->count >= 1 && block->count <= 1024, "a block holds 1 to 1024 hosts");
        vl::fuzz::expect(block->first + (block->count - 1) >= block->first, "a block does not wrap past 255.255.255.255");
      } else {
        vl::fuzz::expect(!error.empty(), "a refused block says why");
      }
      break;
    }
  }
  return 0;
}
