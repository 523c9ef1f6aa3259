// Confinement of requested names to the served directory.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace vl::tftp {

inline constexpr const char* kTraversalRejected = "access violation: path traversal rejected";
inline constexpr const char* kEmptyFilename = "access violation: empty filename";

struct Refusal {
  const char* text;
};

// The plain-name components of a requested name ('/' and '\' both separate, leading ones and
// surrounding white space are dropped, an inner "." is dropped), or the refusal: any "..", a
// leading ".", or a component that starts like a drive ("C:") is refused; nothing left is empty.
std::variant<std::vector<std::string>, Refusal> check_filename(const std::string& requested);

// Opens a path below the directory `dir_fd` (an O_PATH descriptor); nothing it resolves, links
// included, may leave that directory. Returns the descriptor or -1 with errno set.
int open_beneath(int dir_fd, const std::string& relative, int flags, unsigned mode = 0);

}  // namespace vl::tftp
