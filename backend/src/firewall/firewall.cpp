// The firewall rule that lets ICMP time-exceeded in, for the traceroute-style probes.
#include "lib/command.hpp"
#include "platform/elevation.hpp"
#include "platform/nft.hpp"
#include "platform/process.hpp"

#include <unistd.h>

#include <chrono>

namespace vl {

namespace {
// pkexec waits for the user at the consent prompt: give them time.
constexpr auto kApplyLimit = std::chrono::minutes(5);
constexpr auto kListLimit = std::chrono::seconds(10);
}  // namespace

// Both run a child program, which may take its time (the consent prompt above all): they run on
// the blocking pool, not on the thread that answers the quick commands.
VL_COMMAND_WAITS(fix_icmp_firewall) {
  std::string error;
  auto argv = elevated_argv(nft::apply_rule_argv(true), ::geteuid() == 0, &error);
  if (!argv) return fail(error);
  auto run = run_program(*argv, kApplyLimit, &error);
  if (!run) return fail(error);
  if (auto why = elevation_failure(run->exit_code, utf8_lossy(run->err))) return fail(*why);
  if (run->exit_code != 0) return fail("firewall rule failed (exit " + std::to_string(run->exit_code) + ")");
  return ok();
}

VL_COMMAND_WAITS(check_icmp_firewall) {
  std::string error;
  auto run = run_program(nft::list_table_argv(), kListLimit, &error);
  if (!run || run->timed_out || run->exit_code != 0) return ok(false);
  return ok(nft::listing_has_rule(utf8_lossy(run->out)));
}

}  // namespace vl
