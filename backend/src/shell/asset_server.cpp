#include "shell/asset_server.hpp"

#include "lib/text.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

#include <algorithm>
#include <cstdint>

namespace vl::shell {

namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit_value(s[i + 1]), lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return utf8_lossy(out);
}

std::string_view extension_type(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".json")) return "application/json";
  if (key.ends_with(".svg")) return "image/svg+xml";
  return {};
}

// Recognises a body by its first bytes. Text types come back as "text/…" so that the caller
// can prefer the extension for them.
std::string_view sniff(std::string_view b) {
  auto starts = [&](std::string_view m) { return b.substr(0, m.size()) == m; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("wOFF") || starts("wOF2")) return "application/font-woff";
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts("%PDF-")) return "application/pdf";
  if (starts(std::string_view("\x00" "asm", 4))) return "application/wasm";
  std::string_view head = b.substr(0, 512);
  bool binary = std::any_of(head.begin(), head.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x09 || (u > 0x0d && u < 0x20 && u != 0x1b);
  });
  if (binary) return {};
  std::string lower;
  std::size_t i = head.find_first_not_of(" \t\r\n");
  if (i != std::string_view::npos)
    for (char c : head.substr(i, 16)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.starts_with("<!doctype html") || lower.starts_with("<html")) return "text/html";
  return "text/plain";
}

std::string random_nonce() {
  return std::to_string(random_value<std::uint64_t>());
}

// Replaces each occurrence of `token` by a fresh nonce; returns the nonces in order.
std::vector<std::string> replace_nonces(std::string& body, std::string_view token) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = body.find(token, pos)) != std::string::npos) {
    nonces.push_back(random_nonce());
    body.replace(pos, token.size(), nonces.back());
    pos += nonces.back().size();
  }
  return nonces;
}

void add_sources(ContentPolicy& p, std::string_view directive, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  CspDirective* d = p.find(directive);
  if (!d) {
    p.directives.push_back({std::string(directive), {}});
    d = &p.directives.back();
  }
  if (std::find(d->sources.begin(), d->sources.end(), "'self'") == d->sources.end())
    d->sources.insert(d->sources.begin(), "'self'");
  for (const auto& n : nonces) d->sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) d->sources.push_back(h);
}

}  // namespace

std::string asset_key_for_path(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) rest = "index.html";
  std::string key;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '/' || rest[i] == '\\') {
      std::string_view part = rest.substr(start, i - start);
      if (!part.empty()) {
        key += '/';
        key += part;
      }
      start = i + 1;
    }
  }
  return key.empty() ? "/index.html" : key;
}

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view path) {
  std::string key = asset_key_for_path(path);
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (table.find(candidate)) return candidate;
  return std::nullopt;
}

std::string content_type_for(std::string_view key, std::string_view body) {
  if (key.ends_with(".svg")) return "image/svg+xml";
  std::string_view sniffed = sniff(body);
  if (!sniffed.empty() && !sniffed.starts_with("text/")) return std::string(sniffed);
  std::string_view by_ext = extension_type(key);
  if (!by_ext.empty()) return std::string(by_ext);
  return sniffed.empty() ? "application/octet-stream" : std::string(sniffed);
}

std::string page_policy_header(const ContentPolicy& policy, const std::vector<std::string>& script_nonces,
                               const std::vector<std::string>& script_hashes,
                               const std::vector<std::string>& style_nonces) {
  ContentPolicy p = ContentPolicy::parse(policy.to_header());
  add_sources(p, "script-src", script_nonces, script_hashes);
  add_sources(p, "style-src", style_nonces, {});
  return p.to_header();
}

AssetResponse serve_asset(const AssetTable& table, const ContentPolicy& policy, std::string_view path) {
  AssetResponse r;
  auto key = resolve_asset_key(table, path);
  if (!key) return r;
  auto body = table.get(*key);
  if (!body) return r;
  r.status = 200;
  if (key->ends_with(".html")) {
    std::string page = utf8_lossy(*body);
    auto script_nonces = replace_nonces(page, kScriptNonceToken);
    auto style_nonces = replace_nonces(page, kStyleNonceToken);
    r.policy = page_policy_header(policy, script_nonces, table.hashes_for_page(*key), style_nonces);
    r.body = std::move(page);
  } else {
    r.body = std::move(*body);
  }
  r.content_type = content_type_for(*key, r.body);
  return r;
}

}  // namespace vl::shell
