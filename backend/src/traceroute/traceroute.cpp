#include "traceroute/traceroute.hpp"

#include "lib/idna.hpp"

#include "lib/text.hpp"
#include "ping/numeric_text.hpp"
#include "ping/ping.hpp"

#include <charconv>
#include <thread>

namespace vl {

TracerouteOptions TracerouteOptions::from_json(RecordReader& r) {
  TracerouteOptions o;
  o.host = r.req<std::string>("host", TextUse::Host);
  return o;
}

Json TracerouteHop::to_json() const {
  Json j = Json::object();
  j["hop"] = hop;
  j["hostname"] = hostname;
  j["ip"] = ip;
  j["latencies"] = latencies;
  return j;
}

namespace {

// The program's reason for refusing a target is one short line; a longer one is cut.
constexpr std::size_t kMaxErrorLine = 512;

// The line cut to kMaxErrorLine bytes at a character boundary.
std::string cut_line(std::string line) {
  if (line.size() <= kMaxErrorLine) return line;
  std::size_t end = kMaxErrorLine;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  return line;
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t b = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view w) {
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  for (char c : w)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || p != w.data() + w.size()) return std::nullopt;
  return v;
}

bool any_numeric(std::string_view w) {
  for (std::size_t i = 0; i < w.size();)
    if (text::is_numeric(text::next_code_point(w, i))) return true;
  return false;
}

bool all_numeric_dot_colon(std::string_view w) {
  for (std::size_t i = 0; i < w.size();) {
    char32_t c = text::next_code_point(w, i);
    if (c != U'.' && c != U':' && !text::is_numeric(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<TracerouteHop> parse_tracert_line(std::string_view line) {
  auto words = split_words(line);
  if (words.empty()) return std::nullopt;
  auto hop = parse_u32(words[0]);
  if (!hop) return std::nullopt;
  TracerouteHop h;
  h.hop = *hop;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    // Linux traceroute marks unreachable answers with words such as !H, !N or !X<n> after the
    // time; they name nothing.
    if (w.size() > 1 && w[0] == '!') continue;
    if (w == "*") {
      h.latencies.emplace_back("*");
    } else if (i + 1 < words.size() && words[i + 1] == "ms") {
      h.latencies.push_back(std::string(w) + " ms");
      ++i;
    } else if (w.size() >= 2 && w.front() == '(' && w.back() == ')') {
      h.ip = std::string(w.substr(1, w.size() - 2));
    } else if (w.find('.') != std::string_view::npos || w.find(':') != std::string_view::npos) {
      (all_numeric_dot_colon(w) ? h.ip : h.hostname) = std::string(w);
    } else if (h.hostname.empty() && !any_numeric(w)) {
      h.hostname = std::string(w);
    }
  }
  if (!h.hostname.empty() && h.ip.empty()) h.ip = h.hostname;
  else if (h.hostname.empty() && !h.ip.empty()) h.hostname = h.ip;
  else if (h.hostname.empty() && h.ip.empty()) h.hostname = h.ip = "*";
  return h;
}

std::vector<std::string> traceroute_argv(const std::string& host) { return {"traceroute", "--", host}; }

namespace {

void traceroute_reader(App& app, UniqueFd pipe, SessionToken token) {
  read_output_lines(
      pipe.get(),
      [&](std::string_view line) {
        if (token.stopped() || !token.is_current()) return false;
        if (auto hop = parse_tracert_line(line)) app.emit("traceroute://update", hop->to_json());
        return true;
      },
      [&] { return !token.stopped() && token.is_current(); });
}

// Reads the program's error output to its end (the program has ended or closed it), passes the
// first line on as "traceroute://error" while the session is current, then watches the program
// until it ends. The reason thus always comes before "traceroute://stopped".
void traceroute_waiter(App& app, ChildSlot& child, UniqueFd errors, SessionToken token) {
  std::string first;
  read_output_lines(errors.get(), [&](std::string_view line) {
    std::string text = trim_unicode(line);
    if (first.empty() && !text.empty()) first = cut_line(std::move(text));
    return true;
  });
  errors.reset();
  if (!first.empty() && !token.stopped() && token.is_current()) app.emit("traceroute://error", Json{{"message", first}});
  run_session_waiter(app, child, token, "traceroute://stopped");
}

}  // namespace

Outcome start_traceroute(App& app, TracerouteManager& manager, const TracerouteOptions& opts) {
  std::string host = trim_unicode(opts.host);
  if (host.empty()) return fail("Host is required");
  std::string name_error;
  auto ascii = ascii_host(host, &name_error);
  if (!ascii) return fail(name_error);
  host = *ascii;

  SessionToken token = begin_session(manager.slot);
  manager.child.end_child();

  std::string error;
  auto proc = ChildProcess::spawn(traceroute_argv(host), {}, &error);
  if (!proc) return fail("Failed to start traceroute: " + error);
  UniqueFd out = proc->take_stdout();
  if (!out) return fail("Failed to capture stdout");
  UniqueFd err = proc->take_stderr();
  manager.child.store(std::move(*proc), token.generation);

  ChildSlot& child = manager.child;
  bool started = manager.threads.start([&app, out = std::move(out), token]() mutable {
    traceroute_reader(app, std::move(out), token);
  });
  started = started && manager.threads.start([&app, &child, err = std::move(err), token]() mutable {
    traceroute_waiter(app, child, std::move(err), token);
  });
  if (!started) {
    child.end_child_of(token.generation);
    return fail("Failed to start traceroute: the program is ending");
  }
  return ok();
}

VL_COMMAND_BLOCKING(start_traceroute) {
  auto& manager = inv.state<TracerouteManager>();
  auto opts = inv.arg<TracerouteOptions>("options");
  return start_traceroute(inv.app(), manager, opts);
}

VL_COMMAND_SYNC(stop_traceroute) {
  auto& manager = inv.state<TracerouteManager>();
  manager.slot.stop_stream_session();
  manager.child.end_child();
  return ok();
}

}  // namespace vl
