#include "lib/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace vl {

void fatal(std::string_view message) noexcept {
  std::fprintf(stderr, "vorlinde: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vl
