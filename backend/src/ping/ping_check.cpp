#include "ping/ping_check.hpp"

#include "lib/command.hpp"
#include "lib/idna.hpp"
#include "lib/text.hpp"
#include "ping/numeric_text.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

namespace vl {

std::vector<std::string> ping_check_argv(const std::string& host) {
  // -W is the reply wait in seconds (-w would be a deadline for the whole run).
  return {"ping", "-c", "1", "-W", "2", "--", host};
}

std::optional<double> ping_time_from_output(std::string_view output) {
  std::string text = ascii_lower(utf8_lossy(output));
  auto at = text.find("time=");
  if (at == std::string::npos) at = text.find("time<");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 5, end = i;
  while (end < text.size()) {
    std::size_t next = end;
    char32_t c = text::next_code_point(text, next);
    if (c != U'.' && !text::is_numeric(c)) break;
    end = next;
  }
  std::string_view figure(text.data() + i, end - i);
  double v = 0;
  auto [p, ec] = std::from_chars(figure.data(), figure.data() + figure.size(), v);
  if (figure.empty() || ec != std::errc() || p != figure.data() + figure.size()) return std::nullopt;
  return v;
}

VL_COMMAND_WAITS(ping_check) {
  std::string host = trim_unicode(inv.text("host", TextUse::Host));
  if (host.empty()) return fail("Host is empty");
  std::string name_error;
  auto ascii = ascii_host(host, &name_error);
  if (!ascii) return fail(name_error);
  host = *ascii;
  auto started = std::chrono::steady_clock::now();
  std::string error;
  // The 5 s limit covers the whole run; at the limit the program is killed and reaped.
  auto run = run_program(ping_check_argv(host), std::chrono::seconds(5), &error);
  if (!run) return fail("Failed to execute ping: " + error);
  if (run->timed_out) return fail("Ping timed out");
  if (run->exit_code != 0) return fail("Ping failed");
  double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return ok(ping_time_from_output(run->out).value_or(wall_ms));
}

}  // namespace vl
