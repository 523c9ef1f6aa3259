// Deep links on the desktop: the program registers itself as the handler of its URL schemes for
// the current user (a desktop entry with the scheme's MIME type, made the default handler), and
// reads the link it was started with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl {

struct DeepLinkTarget {
  std::filesystem::path executable;     // absolute path of the running program
  std::string identifier;               // application identifier
  std::string product_name;
  std::filesystem::path data_home;      // $XDG_DATA_HOME
  std::filesystem::path config_home;    // $XDG_CONFIG_HOME
};

// $XDG_DATA_HOME / $XDG_CONFIG_HOME, or their defaults below $HOME.
std::filesystem::path xdg_data_home();
std::filesystem::path xdg_config_home();
// The running program's own file; nullopt with *error set when it cannot be read.
std::optional<std::filesystem::path> executable_path(std::string* error);

// The desktop entry's file name for a scheme.
std::string deep_link_desktop_id(const std::string& identifier, const std::string& scheme);
// The Exec line value: the program quoted as desktop entries require, then %u.
std::string desktop_exec_line(const std::filesystem::path& executable);

// Writes the handler entry of each scheme, in order, and makes it the default handler of
// x-scheme-handler/<scheme> in mimeapps.list, keeping every other line there. A file that
// already holds what it should is left alone.
// The first failure stops and is returned as text; nullopt on success.
std::optional<std::string> register_url_schemes(const std::vector<std::string>& schemes, const DeepLinkTarget& target);

// The start URL: given exactly one argument that parses as a URL of one of the schemes, that
// URL (scheme in lower case); otherwise nullopt.
std::optional<std::string> start_url_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

}  // namespace vl
