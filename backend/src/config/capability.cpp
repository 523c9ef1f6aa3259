#include "config/capability.hpp"

#include <algorithm>
#include <utility>

namespace vl {

namespace {

struct PluginGrant {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The default permission sets of the shell's built-in plug-ins and of the plug-ins the program
// adds; of the file-system plug-in only the existence test and file writing.
const std::vector<PluginGrant>& grant_table() {
  static const std::vector<PluginGrant> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"deep-link", {"get_current", "registration"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"exists", "open", "write", "write_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  return table;
}

}  // namespace

Capability Capability::build() {
  Capability c;
  for (const auto& g : grant_table())
    for (auto cmd : g.commands) c.names_.push_back("plugin:" + std::string(g.plugin) + "|" + std::string(cmd));
  std::sort(c.names_.begin(), c.names_.end());
  c.grant_ = Grant{"main", true};
  c.opener_urls_ = {"mailto:*", "tel:*", "http://*", "https://*"};
  return c;
}

std::optional<std::string> Capability::check(std::string_view full_name, std::string_view window_label,
                                             bool local) const {
  bool known = std::binary_search(names_.begin(), names_.end(), full_name);
  bool window_ok = window_label == grant_.window;
  bool origin_ok = local || !grant_.local_only;
  if (known && window_ok && origin_ok) return std::nullopt;
  return "Command " + std::string(full_name) + " not allowed by ACL";
}

bool Capability::url_in_opener_scope(std::string_view url) const {
  return std::any_of(opener_urls_.begin(), opener_urls_.end(),
                     [&](const std::string& p) { return glob_match(p, url); });
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point per '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace vl
