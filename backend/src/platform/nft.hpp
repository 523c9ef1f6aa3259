// The ICMP firewall rule on Linux: a table of our own in nftables, `inet vorlinde`, whose input
// chain accepts ICMP time-exceeded under a rule that carries the rule's name as its comment.
// Written in one nft transaction from a fixed argv (never a script file or a shell string); run
// directly when we are root, else through pkexec.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vl::nft {

inline constexpr const char* kRuleName = "Vorlinde - Allow ICMP Traceroute";
inline constexpr const char* kTable = "vorlinde";

// The nft program's absolute path (pkexec wants one).
std::string nft_path();

// The commands of one transaction that leaves exactly one rule in the table, however often run.
std::string apply_rule_commands();

// The argv that applies the rule: nft itself when `as_root`, else nft under pkexec.
std::vector<std::string> apply_rule_argv(bool as_root);

// The argv that lists our table as JSON.
std::vector<std::string> list_table_argv();

// True when `nft -j` output of our table holds an accepting rule with the rule's name.
bool listing_has_rule(std::string_view json_text);

}  // namespace vl::nft
