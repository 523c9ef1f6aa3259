// A stand-in for the window's services: the save dialog answers what the test chose, and what
// the commands asked of the shell is recorded.
#pragma once

#include "lib/app.hpp"

#include <mutex>

namespace vl::test {

class ScriptedShell : public ShellServices {
 public:
  std::optional<std::filesystem::path> save_dialog(const std::string& default_name,
                                                   const std::vector<FileFilter>& filters) override {
    std::lock_guard lock(mu);
    ++dialogs;
    last_default_name = default_name;
    last_filters = filters;
    return answer;
  }
  std::optional<std::filesystem::path> open_dialog(const std::vector<FileFilter>&) override { return answer; }
  void set_clipboard_text(const std::string& text) override {
    std::lock_guard lock(mu);
    clipboard = text;
  }
  bool print_window(const std::string& label) override {
    std::lock_guard lock(mu);
    printed.push_back(label);
    return label == "main";
  }
  bool open_external(const std::string& url) override {
    std::lock_guard lock(mu);
    opened.push_back(url);
    return true;
  }

  std::mutex mu;
  std::optional<std::filesystem::path> answer;  // what the user "chose"; nullopt = cancelled
  int dialogs = 0;
  std::string last_default_name;
  std::vector<FileFilter> last_filters;
  std::optional<std::string> clipboard;
  std::vector<std::string> printed;
  std::vector<std::string> opened;
};

}  // namespace vl::test
