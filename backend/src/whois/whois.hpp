// WHOIS over RDAP with a port-43 fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::whois {

// Where lookups start: the RDAP redirect service (HTTPS, port 443) and the IANA WHOIS server
// (TCP port 43).
struct WhoisSettings {
  std::string rdap_host = "rdap.org";
  std::string whois_root = "whois.iana.org";
};
WhoisSettings settings();
void set_settings(WhoisSettings s);

struct Answer {
  std::string source;
  std::string text;
};

// The whole lookup for a trimmed query: (source, text) or the failure text. Blocking.
std::pair<std::optional<Answer>, std::string> lookup_whois(const std::string& query);

// One HTTPS GET on port 443 following at most three redirects; the body or the failure text.
std::pair<std::optional<std::string>, std::string> https_get(const std::string& host, const std::string& path,
                                                             int depth);
// One WHOIS exchange on port 43; the answer or the failure text.
std::pair<std::optional<std::string>, std::string> whois_query(const std::string& server, const std::string& query);

// A whole HTTP/1.1 answer taken apart: nullopt with *error ("malformed HTTP response", "missing
// HTTP status") when it has no end of header or no status.
struct HttpAnswer {
  std::uint16_t status = 0;
  std::vector<std::string> headers;  // the lines after the status line
  std::string body;
};
std::optional<HttpAnswer> read_http_answer(const std::string& text, std::string* error);
// The server named by the first "refer:" line of a WHOIS answer.
std::optional<std::string> whois_referral(const std::string& answer);

std::optional<std::string> find_location_header(const std::vector<std::string>& lines);
// (host, path), or nullopt for "redirect missing host".
std::optional<std::pair<std::string, std::string>> split_redirect_url(const std::string& url);
// Whether a trimmed query is something to look up: an IP address literal, an AS number
// ("AS" and digits) or a domain name (dot-separated labels of letters, digits, '-', '_' and
// non-ASCII characters, with an optional final dot).
bool is_lookup_query(const std::string& query);

// The query as one percent-encoded path segment.
std::string encode_path_segment(const std::string& s);
// The body re-indented with sorted keys, or the body unchanged when it is not JSON (or nests
// too deep to be shown).
std::string pretty_rdap(const std::string& body);

}  // namespace vl::whois
