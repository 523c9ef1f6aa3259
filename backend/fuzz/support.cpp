#include "support.hpp"

#include <unistd.h>

#include <system_error>

namespace vl::fuzz {

const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/vorlinde-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) broken("cannot make a scratch folder under /tmp");
    std::filesystem::path p = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_folder(), ec);
    });
    return p;
  }();
  return dir;
}

}  // namespace vl::fuzz
