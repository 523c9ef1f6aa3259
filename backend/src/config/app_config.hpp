// The application's whole configuration, compiled in: identity, the one window, where the
// interface comes from, the content policies and the settings of the deep-link and update
// plug-ins. Built once into a read-only record when the application context is made.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// A content security policy: directives in order, each with its sources in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct ContentPolicy {
  std::vector<CspDirective> directives;

  // "name src src; name src" — directives separated by "; ", sources by one blank.
  std::string to_header() const;
  // Parses a header value of the form above (extra blanks and empty directives are skipped).
  static ContentPolicy parse(std::string_view text);
  CspDirective* find(std::string_view name);
  const CspDirective* find(std::string_view name) const;
};

struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string page;   // entry page of the embedded interface
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool centered = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool incognito = false;          // false: local storage persists between runs
  bool zoom_hotkeys = false;
  bool drag_drop = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key, standard Base64 of its two-line text
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;      // reverse-domain name; names the data folder
  std::string program_name;
  std::string description;
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32 RGBA
  int icon_size = 32;

  std::vector<WindowConfig> windows;

  std::string dist_dir;         // relative to the backend directory
  std::string dev_url;          // development server (development builds only)
  bool development = false;     // whether this build is a development build

  // The app's own origin as the web view sees it, and the scheme behind it.
  std::string app_scheme;
  std::string app_origin;       // scheme://host, no trailing slash

  ContentPolicy production_policy;
  ContentPolicy development_policy;
  bool freeze_prototype = false;
  bool policy_may_add_hashes = true;

  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;

  // The policy this build serves with its pages.
  const ContentPolicy& active_policy() const { return development ? development_policy : production_policy; }
  // The URL the main window opens at start.
  std::string start_page_url() const;
};

// The compiled-in configuration.
AppConfig build_app_config();

// Application name used for automation sessions and the window class.
inline constexpr std::string_view kProductName = "Vorlinde";
inline constexpr std::string_view kApplicationId = "net.orvand.kvel";

}  // namespace vl
