#include "terminal/host_keys.hpp"

#include "lib/json.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace vl {

std::mutex KNOWN_HOSTS_LOCK;

namespace fs = std::filesystem;

std::string_view verdict_status(HostKeyVerdict v) {
  switch (v) {
    case HostKeyVerdict::Match: return "match";
    case HostKeyVerdict::New: return "new";
    case HostKeyVerdict::PinFailed: return "pin-failed";
    case HostKeyVerdict::Changed: return "changed";
    case HostKeyVerdict::StoreReset: return "store-reset";
  }
  return "";
}

std::string fingerprint_of_key_blob(std::string_view blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  return fingerprint_of_digest(digest, sizeof digest);
}

std::string fingerprint_of_digest(const unsigned char* digest, std::size_t len) {
  std::string text(4 * ((len + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(len));
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::string host_port_text(const std::string& host, unsigned port) { return host + ":" + std::to_string(port); }

namespace {

fs::path side_file(const fs::path& store, const char* ext) {
  fs::path p = store;
  p.replace_extension(ext);
  return p;
}

std::string errno_text(int err) { return std::strerror(err); }

// The store's members, or nullopt when the file exists but is unreadable. `missing` is set when
// there is no file.
std::optional<Json> load_store(const fs::path& path, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return Json::object();
    }
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Json store;
  try {
    store = Json::parse(text);  // refuses invalid UTF-8 and anything after the value
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!store.is_object()) return std::nullopt;
  for (auto& [k, v] : store.items())
    if (!v.is_string()) return std::nullopt;
  return store;
}

// Writes the store through a temporary file of its own (another copy of the program may be
// writing one beside it) renamed over the store; on failure answers the system's error text.
std::optional<std::string> write_store(const fs::path& path, const Json& store) {
  std::string text = store.dump(2);
  std::string tmp = side_file(path, "json.tmp-XXXXXX").string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  auto failed = [&](int err) -> std::optional<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return errno_text(err);
  };
  if (::fchmod(fd, 0600) != 0) return failed(errno);
  std::size_t off = 0;
  while (off < text.size()) {
    auto n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed(errno);
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return failed(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno);
  return std::nullopt;
}

// An exclusive lock on the store's lock file, held from reading the store to replacing it, so
// that copies of the program never lose each other's pins. The store itself cannot carry the
// lock: it is replaced by every write.
class StoreLock {
 public:
  explicit StoreLock(const fs::path& store) {
    if (store.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(store.parent_path(), ec);
      if (ec) {
        error_ = ec.message();
        return;
      }
    }
    fd_ = ::open(side_file(store, "json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = errno_text(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = errno_text(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  // Why the lock could not be taken; nothing when it is held.
  const std::optional<std::string>& error() const { return error_; }

 private:
  int fd_ = -1;
  std::optional<std::string> error_;
};

}  // namespace

HostKeyCheck check_host_key(const std::string& host_port, const std::string& fingerprint, const fs::path& store_path,
                            const std::function<void(const HostKeyCheck&)>& on_verdict) {
  HostKeyCheck r;
  r.got = fingerprint;
  std::lock_guard lock(KNOWN_HOSTS_LOCK);
  // Without the file lock the store is still read (a write replaces it whole), but not written.
  StoreLock file_lock(store_path);

  bool missing = false;
  auto store = load_store(store_path, &missing);
  if (!store) {
    // Set the unreadable store aside; the next connection starts a new one.
    std::error_code ec;
    fs::rename(store_path, side_file(store_path, "json.corrupt"), ec);
    r.verdict = HostKeyVerdict::StoreReset;
  } else if (auto it = store->find(host_port); it != store->end()) {
    const auto& stored = it->get_ref<const std::string&>();
    if (stored == fingerprint) {
      r.verdict = HostKeyVerdict::Match;
    } else {
      r.verdict = HostKeyVerdict::Changed;
      r.expected = stored;
    }
  } else {
    (*store)[host_port] = fingerprint;
    auto err = file_lock.error();
    if (!err) err = write_store(store_path, *store);
    if (err) {
      r.verdict = HostKeyVerdict::PinFailed;
      r.message = *err;
    } else {
      r.verdict = HostKeyVerdict::New;
    }
  }
  r.accept = r.verdict == HostKeyVerdict::Match || r.verdict == HostKeyVerdict::New ||
             r.verdict == HostKeyVerdict::PinFailed;
  if (on_verdict) on_verdict(r);
  return r;
}

}  // namespace vl
