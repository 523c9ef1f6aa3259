#include "sysio/file_write.hpp"

#include "platform/random.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace vl {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Writes everything to an open descriptor; 0 or the failing call's errno.
int write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::optional<std::string> write_in_place(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  int err = write_all(fd, data);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return os_error(err);
  return std::nullopt;
}

// A name in the target's folder that nothing else uses: ".<name>.<random>.tmp", with the name
// shortened so the whole stays within the file system's limit on a name's length.
fs::path temporary_beside(const fs::path& target) {
  std::uint8_t random[8];
  random_bytes(random);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  std::string name = target.filename().string().substr(0, 200);
  return target.parent_path() / ("." + name + "." + hex + ".tmp");
}

// The temporary file while it is written: closed and removed unless it was renamed into place.
class Temporary {
 public:
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // 0 or the errno of the last attempt.
  int create(const fs::path& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path candidate = temporary_beside(target);
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void committed() { path_.clear(); }

 private:
  int fd_ = -1;
  fs::path path_;
};

constexpr std::size_t kRememberedWrites = 256;
std::mutex g_written_mu;
std::deque<fs::path> g_written;  // canonical paths, oldest first

void remember_written(const fs::path& target) {
  std::error_code ec;
  fs::path real = fs::canonical(target, ec);
  if (ec) return;
  std::lock_guard lock(g_written_mu);
  std::erase(g_written, real);
  g_written.push_back(std::move(real));
  if (g_written.size() > kRememberedWrites) g_written.pop_front();
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename is already visible
  ::close(fd);
}

}  // namespace

std::optional<std::string> write_file_atomically(const fs::path& path, std::string_view data) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path real = fs::canonical(target, ec);
    if (!ec) target = real;  // a dangling link is replaced itself
  }

  struct stat existing {};
  bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return os_error(errno);
  if (exists && !S_ISREG(existing.st_mode)) {
    auto err = write_in_place(target, data);
    if (!err) remember_written(target);
    return err;
  }

  Temporary tmp;
  if (int err = tmp.create(target)) return os_error(err);
  // The owner stays where this process may keep it (a save by root over a user's file stays the
  // user's); then the mode, set whatever the umask or a change of owner did.
  if (exists) (void)!::fchown(tmp.fd(), existing.st_uid, existing.st_gid);
  if (::fchmod(tmp.fd(), 0600) != 0) return os_error(errno);
  if (int err = write_all(tmp.fd(), data)) return os_error(err);
  if (::fsync(tmp.fd()) != 0) return os_error(errno);
  if (int err = tmp.close()) return os_error(err);
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) return os_error(errno);
  tmp.committed();
  sync_folder(target.parent_path());
  remember_written(target);
  return std::nullopt;
}

bool written_in_this_run(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  std::lock_guard lock(g_written_mu);
  return std::find(g_written.begin(), g_written.end(), real) != g_written.end();
}

}  // namespace vl
