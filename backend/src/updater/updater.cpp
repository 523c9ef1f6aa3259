#include "updater/updater.hpp"

#include "lib/outcome.hpp"
#include "updater/http_fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <system_error>

namespace vl {

namespace {

namespace fs = std::filesystem;
using updater_detail::FetchHooks;
using updater_detail::FetchLimits;
using updater_detail::https_get;

constexpr std::string_view kUntrusted = "untrusted comment: ";

[[noreturn]] void refuse(const std::string& text) { throw CommandError(text); }

std::string field_text(const Json& obj, const char* key, bool required, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (required) refuse("The update manifest has no " + where + "\"" + key + "\".");
    return {};
  }
  if (!it->is_string()) refuse("The update manifest's " + where + "\"" + key + "\" is not a text.");
  return it->get<std::string>();
}

bool is_rfc3339(const std::string& s) {
  static const std::regex re(R"(^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)");
  return std::regex_match(s, re);
}

SemVer running_version(const UpdaterSettings& s) {
  auto v = parse_semver(s.current_version);
  if (!v) refuse("The running version \"" + s.current_version + "\" is not a semantic version.");
  return *v;
}

std::string strip_v(const std::string& v) { return !v.empty() && v[0] == 'v' ? v.substr(1) : v; }

// The manifest's signature field: the signature file in Base64, or the file text itself.
std::string signature_text(const std::string& field) {
  if (field.substr(0, kUntrusted.size()) == kUntrusted) return field;
  auto decoded = base64_decode_strict(field);
  if (!decoded || decoded->substr(0, kUntrusted.size()) != kUntrusted)
    refuse("The update manifest's package signature is not a minisign signature.");
  return *decoded;
}

// The last path segment of an address, without its query or fragment.
std::string_view url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto scheme = url.find("://");
  std::string_view path = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  path = path.substr(slash);
  return path.substr(path.rfind('/') + 1);
}

fs::path install_target(const UpdaterSettings& s) {
  if (!s.install_path.empty()) return s.install_path;
  return running_executable();
}

class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd_ = -1;
  std::string path_;  // cleared once renamed into place
};

[[noreturn]] void install_error(const std::string& what) {
  refuse("Could not install the update: " + what + ". The current version was kept.");
}

std::string errno_text(const std::string& what, int err) { return what + " (" + std::strerror(err) + ")"; }

}  // namespace

fs::path updater_detail::executable_from_link(const fs::path& exe_link) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(exe_link, ec);
  if (ec) refuse("Could not find the running program (" + ec.message() + ").");
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = exe.string();
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted) && !fs::exists(exe, ec))
    exe = text.substr(0, text.size() - kDeleted.size());
  return exe;
}

fs::path running_executable() { return updater_detail::executable_from_link("/proc/self/exe"); }

std::string default_update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
#error "unknown machine for the update target"
#endif
}

std::string package_file_name(const std::string& version, const std::string& target) {
  return "vorlinde-" + version + "-" + target;
}

std::optional<AvailableUpdate> check_for_update(const UpdaterSettings& settings) {
  SemVer running = running_version(settings);
  if (settings.endpoint.empty()) refuse("No update address is configured.");

  FetchLimits limits;
  limits.max_bytes = settings.max_manifest_bytes;
  limits.connect_timeout = settings.connect_timeout;
  limits.total_timeout = settings.manifest_timeout;
  std::string body;
  if (auto err = https_get(settings.endpoint, settings.ca_file, limits, "application/json", &body))
    refuse("Could not fetch the update manifest: " + *err + ".");

  std::string parse_error;
  auto manifest = parse_json_strict(body, &parse_error);
  if (!manifest) refuse("The update manifest is not valid JSON: " + parse_error);
  if (!manifest->is_object()) refuse("The update manifest is not a JSON object.");

  std::string version_text = field_text(*manifest, "version", true, "");
  auto version = parse_semver(version_text);
  if (!version) refuse("The update manifest's version \"" + version_text + "\" is not a semantic version.");
  if (compare_semver(*version, running) <= 0) return std::nullopt;

  AvailableUpdate up;
  up.current_version = settings.current_version;
  up.version = strip_v(version_text);
  if (auto it = manifest->find("notes"); it != manifest->end() && !it->is_null())
    up.body = field_text(*manifest, "notes", false, "");
  if (auto it = manifest->find("pub_date"); it != manifest->end() && !it->is_null()) {
    auto date = field_text(*manifest, "pub_date", false, "");
    if (!is_rfc3339(date)) refuse("The update manifest's \"pub_date\" is not an RFC 3339 time.");
    up.date = date;
  }
  up.raw_json = *manifest;
  up.target = settings.target.empty() ? default_update_target() : settings.target;

  auto platforms = manifest->find("platforms");
  if (platforms == manifest->end() || !platforms->is_object())
    refuse("The update manifest has no \"platforms\".");
  auto entry = platforms->find(up.target);
  if (entry == platforms->end() || !entry->is_object())
    refuse("The update manifest has no package for " + up.target + ".");
  std::string where = "package for " + up.target + " field ";
  up.url = field_text(*entry, "url", true, where);
  if (up.url.rfind("https://", 0) != 0) refuse("The update package address is not an https address.");
  // The download takes the address as a C string, which would end at a NUL.
  for (unsigned char c : up.url)
    if (c < 0x20 || c == 0x7F) refuse("The update package address holds a control character.");
  up.signature = signature_text(field_text(*entry, "signature", true, where));
  return up;
}

Json update_metadata_json(const AvailableUpdate& update, std::uint64_t rid) {
  Json j = Json::object();
  j["rid"] = rid;
  j["currentVersion"] = update.current_version;
  j["version"] = update.version;
  j["date"] = update.date ? Json(*update.date) : Json(nullptr);
  j["body"] = update.body ? Json(*update.body) : Json(nullptr);
  j["rawJson"] = update.raw_json;
  return j;
}

void download_and_install(const UpdaterSettings& settings, const AvailableUpdate& update,
                          const UpdateProgress& progress) {
  SemVer running = running_version(settings);
  auto offered = parse_semver(update.version);
  if (!offered) refuse("The update's version \"" + update.version + "\" is not a semantic version.");
  if (compare_semver(*offered, running) <= 0)
    refuse("Version " + update.version + " is not newer than the running version " + settings.current_version +
           "; nothing was installed.");
  std::string key_error;
  auto key = parse_minisign_public_key(settings.public_key, &key_error);
  if (!key) refuse("The update signature key is not valid: " + key_error + ".");
  if (update.url.rfind("https://", 0) != 0) refuse("The update package address is not an https address.");

  FetchLimits limits;
  limits.max_bytes = settings.max_package_bytes;
  limits.connect_timeout = settings.connect_timeout;
  limits.total_timeout = settings.package_timeout;
  limits.low_speed_bytes = settings.low_speed_bytes;
  limits.low_speed_time = settings.low_speed_time;
  FetchHooks hooks;
  if (progress) {
    hooks.on_start = [&](std::optional<std::uint64_t> length) {
      progress(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    };
    hooks.on_chunk = [&](std::size_t n) { progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
  }
  std::string package;
  if (auto err = https_get(update.url, settings.ca_file, limits, "application/octet-stream", &package, hooks))
    refuse("Could not download the update: " + *err + ".");
  if (progress) progress(Json{{"event", "Finished"}});

  std::string why, comment;
  if (!minisign_verify(*key, update.signature, package, &why, &comment))
    refuse("The update was not installed: its " + why + ".");
  // The signature vouches for one file name; it must be the package of the offered version for
  // this platform, and the one the manifest pointed to.
  const std::string target = settings.target.empty() ? default_update_target() : settings.target;
  const std::string expected = package_file_name(update.version, target);
  auto signed_name = trusted_comment_field(comment, "file");
  if (!signed_name || *signed_name != expected)
    refuse("The update was not installed: its signature is for " +
           (signed_name ? "the file \"" + *signed_name + "\"" : std::string("no single named file")) +
           ", not for version " + update.version + " for " + target + " (\"" + expected + "\").");
  if (url_file_name(update.url) != expected)
    refuse("The update was not installed: its address does not name the signed file \"" + expected + "\".");
  replace_file_atomically(install_target(settings), package);
}

void replace_file_atomically(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) install_error(errno_text("cannot find " + path.string(), ec.value()));
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) install_error(errno_text("cannot read " + target.string(), errno));
  if (!S_ISREG(old.st_mode)) install_error(target.string() + " is not a regular file");

  TempFile tmp((target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string());
  tmp.fd_ = ::mkostemp(tmp.path_.data(), O_CLOEXEC);
  if (tmp.fd_ < 0) {
    int err = errno;
    tmp.path_.clear();  // nothing was created
    install_error(errno_text("cannot write to " + target.parent_path().string(), err));
  }
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(tmp.fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) install_error(errno_text("cannot write the new program", n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  // Same owner (when we may set it) and permissions as the file it replaces.
  if (::geteuid() == 0 && ::fchown(tmp.fd_, old.st_uid, old.st_gid) != 0)
    install_error(errno_text("cannot set the new program's owner", errno));
  if (::fchmod(tmp.fd_, old.st_mode & 07777) != 0)
    install_error(errno_text("cannot set the new program's permissions", errno));
  if (::fsync(tmp.fd_) != 0) install_error(errno_text("cannot write the new program", errno));
  int fd = tmp.fd_;
  tmp.fd_ = -1;
  if (::close(fd) != 0) install_error(errno_text("cannot write the new program", errno));
  if (::rename(tmp.path_.c_str(), target.c_str()) != 0)
    install_error(errno_text("cannot replace " + target.string(), errno));
  tmp.path_.clear();
  // Make the rename itself durable; the new file is already in place if this fails.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace vl
