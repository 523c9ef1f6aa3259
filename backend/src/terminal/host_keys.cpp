#include "terminal/host_keys.hpp"

#include "lib/json.hpp"

#include <fcntl.h>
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

// Writes the store through its temporary file; on failure answers the system's error text.
std::optional<std::string> write_store(const fs::path& path, const Json& store) {
  std::string text = store.dump(2);
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return ec.message();
  }
  fs::path tmp = side_file(path, "json.tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text(errno);
  ::fchmod(fd, 0600);
  std::size_t off = 0;
  while (off < text.size()) {
    auto n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errno_text(err);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return errno_text(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return errno_text(errno);
  return std::nullopt;
}

}  // namespace

HostKeyCheck check_host_key(const std::string& host_port, const std::string& fingerprint, const fs::path& store_path,
                            const std::function<void(const HostKeyCheck&)>& on_verdict) {
  HostKeyCheck r;
  r.got = fingerprint;
  std::lock_guard lock(KNOWN_HOSTS_LOCK);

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
    if (auto err = write_store(store_path, *store)) {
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
