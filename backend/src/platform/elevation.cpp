#include "platform/elevation.hpp"

#include "platform/process.hpp"

namespace vl {

std::optional<std::vector<std::string>> elevated_argv(const std::vector<std::string>& argv, bool as_root,
                                                      std::string* error) {
  if (argv.empty()) return std::nullopt;
  if (as_root) return argv;
  auto pkexec = system_program("pkexec");
  if (!pkexec) {
    if (error) *error = "pkexec (polkit) is not installed, so administrator rights could not be asked for.";
    return std::nullopt;
  }
  auto program = argv[0].starts_with('/') ? std::optional<std::string>(argv[0]) : system_program(argv[0]);
  if (!program) {
    if (error) *error = argv[0] + " is not installed.";
    return std::nullopt;
  }
  std::vector<std::string> out{*pkexec, *program};
  out.insert(out.end(), argv.begin() + 1, argv.end());
  return out;
}

std::optional<std::string> elevation_failure(int exit_code, std::string_view err) {
  // pkexec ends with 127 when it fails by itself; these are its words for the two missing parts.
  if (exit_code != 127) return std::nullopt;
  if (err.find("Error getting authority") != std::string_view::npos)
    return "The polkit service (polkitd) is not running, so administrator rights could not be asked for.";
  if (err.find("Error creating textual authentication agent") != std::string_view::npos ||
      err.find("No authentication agent found") != std::string_view::npos)
    return "No polkit authentication agent is running in this desktop session, so administrator rights could "
           "not be asked for.";
  return std::nullopt;
}

}  // namespace vl
