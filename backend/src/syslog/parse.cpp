#include "syslog/parse.hpp"

#include "lib/text.hpp"
#include "platform/process.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vl {

namespace {

constexpr std::array<const char*, 24> kFacilityNames = {
    "kern", "user",     "mail", "daemon", "auth",  "syslog", "lpr",    "news",   "uucp",   "cron",   "authpriv", "ftp",
    "ntp",  "audit",    "alert", "clock", "local0", "local1", "local2", "local3", "local4", "local5", "local6",   "local7"};
constexpr std::array<const char*, 8> kSeverityNames = {"emerg", "alert", "crit", "err",
                                                       "warning", "notice", "info", "debug"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string trim_start(std::string_view s) {
  std::string t = trim_unicode(std::string(s) + "x");  // the sentinel keeps the end as it is
  t.pop_back();
  return t;
}

Json nil_to_none(std::string_view field) {
  if (field.empty() || field == "-") return nullptr;
  return std::string(field);
}

// The PRI value and the text behind it, when the line starts with a valid one.
std::optional<std::pair<unsigned, std::string_view>> read_pri(std::string_view line) {
  if (line.empty() || line[0] != '<') return std::nullopt;
  auto gt = line.find('>');
  if (gt == std::string_view::npos || gt < 2 || gt > 4) return std::nullopt;
  auto digits = line.substr(1, gt - 1);
  if (!all_digits(digits)) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 191) return std::nullopt;
  return std::pair{value, line.substr(gt + 1)};
}

// Where the structured data ends: after its last element, each one "[" to "]" with its values in
// quotes, inside which \" \\ and \] are escapes (so a ']' in a value, or in the message text after
// the elements, ends nothing). npos when an element does not close.
std::size_t structured_data_end(std::string_view sd) {
  std::size_t i = 0;
  while (i < sd.size() && sd[i] == '[') {
    bool quoted = false;
    for (++i; i < sd.size(); ++i) {
      char c = sd[i];
      if (quoted) {
        if (c == '\\') ++i;
        else if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == ']') {
        break;
      }
    }
    if (i >= sd.size()) return std::string_view::npos;
    ++i;
  }
  return i;
}

// RFC 5424: VERSION SP TIMESTAMP SP HOSTNAME SP APP-NAME SP PROCID SP MSGID SP SD [SP MSG].
bool parse_5424(std::string_view rest, Json& out) {
  auto sp = rest.find(' ');
  if (sp == std::string_view::npos) return false;
  auto version = rest.substr(0, sp);
  if (version.empty() || !all_digits(version)) return false;
  std::string_view remainder = rest.substr(sp + 1);
  std::vector<std::string_view> parts;
  while (parts.size() < 5) {
    auto p = remainder.find(' ');
    if (p == std::string_view::npos) break;
    parts.push_back(remainder.substr(0, p));
    remainder = remainder.substr(p + 1);
  }
  if (parts.size() != 5) return false;
  parts.push_back(remainder);

  Json app = nil_to_none(parts[2]);
  std::string sd = trim_start(parts[5]);
  std::string msg;
  if (!sd.empty() && sd[0] == '-') {
    msg = trim_start(std::string_view(sd).substr(1));
  } else if (!sd.empty() && sd[0] == '[' && sd.find(']') != std::string::npos) {
    // The message starts after the last element; one that does not close properly is taken to
    // end at the last ']'.
    auto end = structured_data_end(sd);
    msg = trim_start(std::string_view(sd).substr(end != std::string::npos ? end : sd.rfind(']') + 1));
  } else {
    msg = sd;
  }
  out["timestamp"] = nil_to_none(parts[0]);
  out["host"] = nil_to_none(parts[1]);
  out["message"] = trim_unicode(app.is_null() ? msg : app.get<std::string>() + ": " + msg);
  return true;
}

// RFC 3164: "Mmm dd hh:mm:ss HOST MESSAGE", a day below 10 possibly padded with a space.
bool parse_3164(std::string_view rest, Json& out) {
  if (rest.size() < 4 || rest[3] != ' ') return false;
  auto month = rest.substr(0, 3);
  bool known = false;
  for (auto m : kMonths) known |= m == month;
  if (!known) return false;
  std::string_view s = rest.substr(4);
  bool padded = !s.empty() && s[0] == ' ';
  if (padded) s.remove_prefix(1);
  auto sp = s.find(' ');
  if (sp == std::string_view::npos) return false;
  auto day = s.substr(0, sp);
  if (day.empty() || !all_digits(day) || (padded && day.size() != 1)) return false;
  s = s.substr(sp + 1);
  sp = s.find(' ');
  if (sp == std::string_view::npos) return false;
  auto time = s.substr(0, sp);
  int groups = 0;
  for (std::size_t start = 0;;) {
    auto colon = time.find(':', start);
    auto group = time.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (group.empty() || !all_digits(group)) return false;
    ++groups;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (groups != 3) return false;
  auto remainder = s.substr(sp + 1);
  out["timestamp"] = std::string(month) + " " + std::string(day) + " " + std::string(time);
  auto hsp = remainder.find(' ');
  out["host"] = std::string(remainder.substr(0, hsp));
  out["message"] = hsp == std::string_view::npos ? std::string() : std::string(remainder.substr(hsp + 1));
  return true;
}

}  // namespace

Json parse_syslog(std::string_view datagram) {
  std::string line = utf8_lossy(datagram);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\0')) line.pop_back();

  Json out;
  out["facility"] = nullptr;
  out["facilityName"] = nullptr;
  out["severity"] = nullptr;
  out["severityName"] = nullptr;
  out["timestamp"] = nullptr;
  out["host"] = nullptr;
  out["message"] = "";
  out["raw"] = line;

  std::string_view rest = line;
  auto pri = read_pri(line);
  if (pri) {
    out["facility"] = pri->first / 8;
    out["facilityName"] = kFacilityNames[pri->first / 8];
    out["severity"] = pri->first % 8;
    out["severityName"] = kSeverityNames[pri->first % 8];
    rest = pri->second;
    if (parse_5424(rest, out)) return out;
  }
  if (parse_3164(rest, out)) return out;
  out["message"] = std::string(rest);
  return out;
}

}  // namespace vl
