// Which plug-in commands a window may call: the one capability of the program, resolved into a
// table keyed by the full command name "plugin:<plug-in>|<command>". The program's own commands
// are not subject to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

struct Grant {
  std::string window;   // window-label pattern (an exact label)
  bool local_only = true;
};

class Capability {
 public:
  // The compiled-in capability of the window "main".
  static Capability build();

  // nullopt when the call may go ahead; otherwise the refusal text
  // "Command <name> not allowed by ACL". `local` says whether the calling content is the
  // program's own (embedded) interface.
  std::optional<std::string> check(std::string_view full_name, std::string_view window_label, bool local) const;

  // The opener's URL scope: only these patterns may be opened.
  bool url_in_opener_scope(std::string_view url) const;

  std::size_t granted_count() const { return names_.size(); }
  const std::vector<std::string>& granted_names() const { return names_; }

 private:
  std::vector<std::string> names_;  // sorted
  Grant grant_;
  std::vector<std::string> opener_urls_;
};

// Glob match where '*' stands for any run of characters (including none).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vl
