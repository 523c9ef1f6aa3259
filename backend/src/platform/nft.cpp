#include "platform/nft.hpp"

#include "lib/json.hpp"
#include "platform/process.hpp"

namespace vl::nft {

std::string nft_path() { return system_program("nft").value_or("/usr/sbin/nft"); }

std::string apply_rule_commands() {
  std::string t = std::string("inet ") + kTable;
  return "add table " + t + " ; add chain " + t +
         " input { type filter hook input priority 0 ; policy accept ; } ; flush chain " + t +
         " input ; add rule " + t + " input icmp type time-exceeded accept comment \"" + kRuleName + "\"";
}

std::vector<std::string> apply_rule_argv(bool as_root) {
  std::vector<std::string> argv;
  if (!as_root) argv.push_back("pkexec");
  argv.push_back(nft_path());
  argv.push_back(apply_rule_commands());
  return argv;
}

std::vector<std::string> list_table_argv() { return {nft_path(), "-j", "list", "table", "inet", kTable}; }

bool listing_has_rule(std::string_view json_text) {
  std::string error;
  auto doc = parse_json_strict(json_text, &error);
  if (!doc || !doc->contains("nftables") || !(*doc)["nftables"].is_array()) return false;
  for (const auto& item : (*doc)["nftables"]) {
    if (!item.is_object() || !item.contains("rule")) continue;
    const auto& rule = item["rule"];
    if (!rule.is_object() || rule.value("comment", "") != kRuleName || !rule.contains("expr")) continue;
    bool accepts = false, time_exceeded = false;
    for (const auto& e : rule["expr"]) {
      if (e.is_object() && e.contains("accept")) accepts = true;
      if (e.is_object() && e.contains("match")) {
        const auto& m = e["match"];
        if (m.contains("right") && m["right"] == "time-exceeded") time_exceeded = true;
      }
    }
    if (accepts && time_exceeded) return true;
  }
  return false;
}

}  // namespace vl::nft
