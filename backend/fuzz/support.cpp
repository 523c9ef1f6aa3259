#include "support.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <system_error>

namespace {
// OpenSSL reads its configuration once, on first use, with an error state of the thread that
// asks, which it keeps when that thread ends. The targets end their application's threads after
// each input, so the program does it at start, on the thread that lives to the end.
const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
}  // namespace

namespace vl::fuzz {

const std::filesystem::path& scratch_folder() {
  // Never destroyed, so that it is still there when the exit handler removes the folder.
  static const std::filesystem::path* dir = [] {
    char tmpl[] = "/tmp/vorlinde-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) broken("cannot make a scratch folder under /tmp");
    auto* p = new std::filesystem::path(tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_folder(), ec);
    });
    return p;
  }();
  return *dir;
}

}  // namespace vl::fuzz
