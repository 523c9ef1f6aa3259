#include "whois/whois.hpp"

#include "dns/ip_literal.hpp"
#include "lib/command.hpp"
#include "lib/idna.hpp"
#include "lib/text.hpp"
#include "platform/process.hpp"
#include "tlscheck/tls_client.hpp"

#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vl::whois {
namespace {

constexpr auto kIoTimeout = std::chrono::seconds(12);  // the connect, and each read and write
constexpr auto kAnswerTime = std::chrono::seconds(60);  // the whole answer, however it trickles in
constexpr std::size_t kMaxAnswer = 8u << 20;
constexpr std::size_t kMaxJsonDepth = 200;

std::mutex g_settings_mu;
WhoisSettings g_settings;

std::string trim_ascii(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool parse_status(const std::string& word, std::uint16_t* out) {
  std::string_view w = word;
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty() || w.size() > 5) return false;
  unsigned v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  *out = static_cast<std::uint16_t>(v);
  return true;
}

std::string sys_error(int e) {
  if (e == EAGAIN || e == EWOULDBLOCK) return "operation timed out";
  return std::strerror(e);
}

}  // namespace

WhoisSettings settings() {
  std::lock_guard lock(g_settings_mu);
  return g_settings;
}

void set_settings(WhoisSettings s) {
  std::lock_guard lock(g_settings_mu);
  g_settings = std::move(s);
}

std::optional<std::string> find_location_header(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = trim_ascii(std::string_view(line).substr(0, colon));
    if (name.size() != 8) continue;
    bool match = true;
    for (std::size_t i = 0; i < 8; ++i)
      match &= static_cast<char>(std::tolower(static_cast<unsigned char>(name[i]))) == "location"[i];
    if (match) return trim_ascii(std::string_view(line).substr(colon + 1));
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_redirect_url(const std::string& url) {
  std::string_view u = url;
  if (u.starts_with("https://"))
    u.remove_prefix(8);
  else if (u.starts_with("http://"))
    u.remove_prefix(7);
  auto slash = u.find('/');
  std::string host(u.substr(0, slash));
  std::string path = slash == std::string_view::npos ? "/" : std::string(u.substr(slash));
  if (host.empty()) return std::nullopt;
  return std::make_pair(host, path);
}

bool is_lookup_query(const std::string& query) {
  if (parse_ip_literal(query)) return true;
  std::string_view q = query;
  if (q.size() > 2 && (q[0] == 'A' || q[0] == 'a') && (q[1] == 'S' || q[1] == 's') &&
      q.find_first_not_of("0123456789", 2) == std::string_view::npos)
    return true;
  if (q.ends_with('.')) q.remove_suffix(1);
  if (q.empty()) return false;
  std::size_t label = 0;
  for (char ch : q) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)) return false;
    ++label;
  }
  return label != 0;
}

std::string encode_path_segment(const std::string& s) { return percent_encode(s); }

std::string pretty_rdap(const std::string& body) {
  // nlohmann::json keeps object members in a std::map: sorted by bytes, the last duplicate wins.
  try {
    auto depth_guard = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (static_cast<std::size_t>(depth) > kMaxJsonDepth) throw std::runtime_error("too deep");
      return true;
    };
    auto doc = nlohmann::json::parse(body, depth_guard);
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return body;
  }
}

std::optional<HttpAnswer> read_http_answer(const std::string& text, std::string* error) {
  auto split = text.find("\r\n\r\n");
  if (split == std::string::npos) {
    *error = "malformed HTTP response";
    return std::nullopt;
  }
  HttpAnswer out;
  out.body = text.substr(split + 4);
  auto lines = split_lines(std::string_view(text).substr(0, split));
  std::vector<std::string> words;
  std::string w;
  for (char c : lines[0]) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!w.empty()) words.push_back(std::move(w));
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  if (words.size() < 2 || !parse_status(words[1], &out.status)) {
    *error = "missing HTTP status";
    return std::nullopt;
  }
  out.headers.assign(lines.begin() + 1, lines.end());
  return out;
}

std::optional<std::string> whois_referral(const std::string& answer) {
  for (const auto& raw_line : split_lines(answer)) {
    std::string line = trim_ascii(raw_line);
    if (line.starts_with("refer:")) return trim_ascii(std::string_view(line).substr(6));
  }
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::string> https_get(const std::string& host, const std::string& path,
                                                             int depth) {
  if (depth > 3) return {std::nullopt, "too many redirects"};
  // Both go into the request line and a header: a space or control character there (from a
  // redirect's address) would end them early or start a line of its own.
  for (const std::string* part : {&host, &path})
    for (unsigned char c : *part)
      if (c <= 0x20 || c == 0x7F) return {std::nullopt, "invalid address in the request"};
  std::string err;
  auto client = tls::TlsClient::create({}, &err);
  if (!client) return {std::nullopt, err};
  UniqueFd fd = tls::connect_tcp(host, 443, kIoTimeout, &err);
  if (!fd) return {std::nullopt, "connect " + host + ":443: " + err};
  tls::set_io_timeouts(fd.get(), kIoTimeout);
  auto conn = client->handshake(std::move(fd), host, &err);
  if (!conn) return {std::nullopt, err};
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                        "\r\nAccept: application/rdap+json, application/json\r\nUser-Agent: Vorlinde\r\n"
                        "Connection: close\r\n\r\n";
  if (!conn->write_all(request, &err)) return {std::nullopt, err};
  std::string raw;
  if (!conn->read_to_end(&raw, kMaxAnswer, kAnswerTime, &err)) return {std::nullopt, err};
  conn.reset();

  std::string parse_error;
  auto answer = read_http_answer(utf8_lossy(raw), &parse_error);
  if (!answer) return {std::nullopt, parse_error};
  const std::uint16_t status = answer->status;
  const auto& headers = answer->headers;
  std::string& body = answer->body;
  if (status >= 300 && status <= 399) {
    auto location = find_location_header(headers);
    if (!location) return {std::nullopt, "HTTP " + std::to_string(status)};
    auto target = split_redirect_url(*location);
    if (!target) return {std::nullopt, "redirect missing host"};
    return https_get(target->first, target->second, depth + 1);
  }
  if (status == 404) return {std::nullopt, "not found (404)"};
  if (status >= 200 && status <= 299) return {std::move(body), ""};
  return {std::nullopt, "HTTP " + std::to_string(status)};
}

std::pair<std::optional<std::string>, std::string> whois_query(const std::string& server, const std::string& query) {
  std::string err;
  UniqueFd fd = tls::connect_tcp(server, 43, kIoTimeout, &err);
  if (!fd) return {std::nullopt, "connect " + server + ":43: " + err};
  tls::set_io_timeouts(fd.get(), kIoTimeout);
  std::string line = query + "\r\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::send(fd.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {std::nullopt, sys_error(errno)};
    done += static_cast<std::size_t>(n);
  }
  std::string raw;
  auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
  char buf[16384];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return {std::nullopt, "the answer took too long"};
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == ECONNRESET) break;  // the peer has shut the connection down
      return {std::nullopt, sys_error(errno)};
    }
    if (n == 0) break;
    if (raw.size() + static_cast<std::size_t>(n) > kMaxAnswer) return {std::nullopt, "the answer is too large"};
    raw.append(buf, static_cast<std::size_t>(n));
  }
  return {utf8_lossy(raw), ""};
}

std::pair<std::optional<Answer>, std::string> lookup_whois(const std::string& typed) {
  if (!is_lookup_query(typed)) return {std::nullopt, "Enter a domain or IP address"};
  // Registries know an international name by its A-label form.
  std::string name_error;
  auto ascii = ascii_host(typed, &name_error);
  if (!ascii) return {std::nullopt, name_error};
  const std::string& query = *ascii;
  const WhoisSettings s = settings();
  bool is_address = parse_ip_literal(query).has_value();
  std::string path = is_address ? "/ip/" + query : "/domain/" + encode_path_segment(query);
  auto [body, rdap_error] = https_get(s.rdap_host, path, 0);
  if (body) return {Answer{"RDAP · " + s.rdap_host + path, pretty_rdap(*body)}, ""};
  if (is_address) return {std::nullopt, "RDAP lookup failed: " + rdap_error};

  auto [root_answer, whois_error] = whois_query(s.whois_root, query);
  if (!root_answer)
    return {std::nullopt, "RDAP failed (" + rdap_error + "); WHOIS fallback failed (" + whois_error + ")"};
  if (auto referral = whois_referral(*root_answer)) {
    auto [answer, ignored] = whois_query(*referral, query);
    if (answer) return {Answer{"WHOIS · " + *referral + ":43", std::move(*answer)}, ""};
  }
  return {Answer{"WHOIS · " + s.whois_root + ":43", std::move(*root_answer)}, ""};
}

VL_COMMAND_WAITS(whois_lookup) {
  std::string query = trim_unicode(inv.text("query", TextUse::Host));
  if (query.empty()) return fail("Enter a domain or IP address");
  auto [answer, error] = lookup_whois(query);
  if (!answer) return fail(error);
  return ok(Json{{"query", query}, {"source", answer->source}, {"text", answer->text}});
}

}  // namespace vl::whois
