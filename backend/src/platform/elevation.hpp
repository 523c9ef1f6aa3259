// Running a program with administrator rights: itself when we are root, otherwise through pkexec,
// which asks the user through the desktop's polkit agent. pkexec is started in a session of its
// own (as every child is), so it can never fall back to prompting on a terminal and wait there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// The argv that runs `argv` with administrator rights: as it stands when `as_root`, else behind
// pkexec with the program named by its absolute path (pkexec must never look it up). nullopt
// with *error (a sentence) when pkexec or the program is not installed.
std::optional<std::vector<std::string>> elevated_argv(const std::vector<std::string>& argv, bool as_root,
                                                      std::string* error);

// One sentence naming what is missing when pkexec failed by itself rather than the program it
// ran: no polkit service to ask, or no authentication agent to ask the user through. nullopt for
// every other result (the program's own exit code, a declined prompt).
std::optional<std::string> elevation_failure(int exit_code, std::string_view standard_error);

}  // namespace vl
