#pragma once

#include <string_view>

namespace vl {

// A broken internal invariant: the message goes to standard error and the process ends at once,
// on whatever thread this runs. Nothing is unwound.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace vl
