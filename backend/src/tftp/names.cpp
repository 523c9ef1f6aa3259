#include "tftp/names.hpp"

#include "lib/text.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vl::tftp {

namespace {
bool starts_like_drive(const std::string& c) {
  return c.size() >= 2 && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z')) && c[1] == ':';
}
}  // namespace

std::variant<std::vector<std::string>, Refusal> check_filename(const std::string& requested) {
  std::string name = trim_unicode(requested);
  std::size_t start = name.find_first_not_of("/\\");
  if (start == std::string::npos) return Refusal{kEmptyFilename};
  name = name.substr(start);

  std::vector<std::string> raw;
  std::string cur;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) raw.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) raw.push_back(std::move(cur));

  std::vector<std::string> parts;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto& c = raw[i];
    if (c == "." && i > 0) continue;
    if (c == "." || c == ".." || starts_like_drive(c)) return Refusal{kTraversalRejected};
    parts.push_back(c);
  }
  if (parts.empty()) return Refusal{kEmptyFilename};
  return parts;
}

int open_beneath(int dir_fd, const std::string& relative, int flags, unsigned mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

}  // namespace vl::tftp
