// Answers the web view's requests to the app's own origin from the embedded asset table: the
// lookup of a request path, the content type of each body and the policy header of pages.
#pragma once

#include "config/app_config.hpp"
#include "config/asset_table.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::shell {

// Placeholders a page may carry; each occurrence becomes a fresh nonce at every request.
inline constexpr std::string_view kScriptNonceToken = "__VORLINDE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceToken = "__VORLINDE_STYLE_NONCE__";

struct AssetResponse {
  int status = 404;                   // 200, or 404 when nothing answers the path
  std::string body;
  std::string content_type;
  std::optional<std::string> policy;  // Content-Security-Policy of an HTML page
};

// The table key a request path names: one trailing "/" and one leading "/" removed, percent-
// decoded (invalid UTF-8 replaced), empty meaning "index.html", split at "/" and "\" and joined
// again with "/" behind a leading "/".
std::string asset_key_for_path(std::string_view path);

// The key that answers a path: the key itself, key + ".html", key + "/index.html", then
// "/index.html"; nullopt when none of them is in the table.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view path);

// The body's content type: ".svg" by its name; otherwise by its leading bytes, and where that
// gives nothing or a text type, by the extension.
std::string content_type_for(std::string_view key, std::string_view body);

// The policy header of a page: `policy` with "'self'", the nonces and the hashes added to
// script-src (and the style nonces to style-src).
std::string page_policy_header(const ContentPolicy& policy, const std::vector<std::string>& script_nonces,
                               const std::vector<std::string>& script_hashes,
                               const std::vector<std::string>& style_nonces);

AssetResponse serve_asset(const AssetTable& table, const ContentPolicy& policy, std::string_view path);

}  // namespace vl::shell
