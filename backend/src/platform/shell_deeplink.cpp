#include "platform/shell_deeplink.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vl {

namespace fs = std::filesystem;

namespace {

fs::path env_dir(const char* name, const char* fallback_below_home) {
  const char* v = std::getenv(name);
  if (v && *v == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / fallback_below_home;
}

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Writes a whole file through a temporary sibling and a rename, so readers never see half of it.
std::optional<std::string> write_file_atomic(const fs::path& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return "failed to create " + path.parent_path().string() + ": " + os_error_text(ec.value());
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "failed to write " + path.string() + ": " + os_error_text(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return "failed to write " + path.string() + ": " + os_error_text(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return "failed to write " + path.string() + ": " + os_error_text(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return "failed to write " + path.string() + ": " + os_error_text(err);
  }
  return std::nullopt;
}

// A value of type string in a desktop entry: backslashes and line breaks escaped.
std::string desktop_string(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// Sets `key=value` in the [Default Applications] group of a mimeapps.list text, keeping every
// other line; adds the group when it is missing.
std::string set_default_application(const std::string& text, const std::string& key, const std::string& value) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string group = "[Default Applications]";
  auto trim = [](std::string s) {
    auto b = s.find_first_not_of(" \t");
    auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  std::string entry = key + "=" + value;
  std::optional<std::size_t> group_at;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim(lines[i]) == group) {
      group_at = i;
      break;
    }
  }
  if (!group_at) {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(group);
    lines.push_back(entry);
  } else {
    std::size_t i = *group_at + 1;
    bool replaced = false;
    std::size_t last_entry = *group_at;
    for (; i < lines.size(); ++i) {
      std::string t = trim(lines[i]);
      if (!t.empty() && t.front() == '[') break;
      if (!t.empty()) last_entry = i;
      auto eq = t.find('=');
      if (eq != std::string::npos && trim(t.substr(0, eq)) == key) {
        if (!replaced) {
          lines[i] = entry;
          replaced = true;
        } else {
          lines[i].clear();  // a duplicate key would shadow ours
        }
      }
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_entry + 1), entry);
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

fs::path xdg_data_home() { return env_dir("XDG_DATA_HOME", ".local/share"); }
fs::path xdg_config_home() { return env_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> executable_path(std::string* error) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    if (error) *error = "failed to read the executable's path: " + os_error_text(ec.value());
    return std::nullopt;
  }
  return p;
}

std::string deep_link_desktop_id(const std::string& identifier, const std::string& scheme) {
  return identifier + "-" + scheme + ".desktop";
}

std::string desktop_exec_line(const fs::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += "\" %u";
  return desktop_string(quoted);
}

std::optional<std::string> register_url_schemes(const std::vector<std::string>& schemes, const DeepLinkTarget& t) {
  for (const auto& scheme : schemes) {
    std::string id = deep_link_desktop_id(t.identifier, scheme);
    std::string entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + desktop_string(t.product_name) + "\n";
    entry += "Comment=" + desktop_string("URL:" + t.identifier + " protocol") + "\n";
    entry += "Exec=" + desktop_exec_line(t.executable) + "\n";
    entry += "MimeType=x-scheme-handler/" + scheme + ";\n";
    entry += "NoDisplay=true\n";
    entry += "Terminal=false\n";
    // Written only when it differs from what is there: most starts write nothing, so a full or
    // read-only data disk keeps the program starting.
    fs::path entry_path = t.data_home / "applications" / id;
    if (read_file(entry_path) != entry)
      if (auto err = write_file_atomic(entry_path, entry)) return err;

    fs::path list = t.config_home / "mimeapps.list";
    std::string current = read_file(list).value_or("");
    std::string updated = set_default_application(current, "x-scheme-handler/" + scheme, id);
    if (updated != current)
      if (auto err = write_file_atomic(list, updated)) return err;
  }
  return std::nullopt;
}

std::optional<std::string> start_url_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  if (args.size() != 1) return std::nullopt;
  const std::string& a = args.front();
  auto colon = a.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(a[i], i == 0)) return std::nullopt;
    scheme += static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i]);
  }
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
  for (unsigned char c : a)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return scheme + a.substr(colon);
}

}  // namespace vl
