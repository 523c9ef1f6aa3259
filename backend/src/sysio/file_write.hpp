// Writing a whole file so that a failure never leaves it half-written or destroyed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

// Writes `data` as the whole content of `path`. A regular file (new, or one that exists) is
// written to a temporary file in the same folder and renamed over the target, so readers see
// either the old content or the new, never a part. What is saved (exports, backups, reports) may
// hold addresses, configurations and secrets, so the file is readable by its owner only (0600);
// an existing file keeps its owner where allowed. A symbolic link is followed and the file it names is replaced. Anything
// else that exists (a device, a pipe) is written in place, since it cannot be replaced.
// Answers nothing on success, else the system's error text with its number
// ("No such file or directory (os error 2)"); on failure no temporary file is left behind.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data);

// Whether `path` names a file that write_file_atomically wrote in this run (one of the last few
// hundred): the files the interface may show in their folder.
bool written_in_this_run(const std::filesystem::path& path);

}  // namespace vl
