// Semantic versions (MAJOR.MINOR.PATCH[-pre.release][+build]) and their precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// Parses a version; one leading "v" is allowed. Build metadata is checked and dropped.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 by semantic-version precedence (build metadata plays no part).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vl
