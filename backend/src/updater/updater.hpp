// Self-update: fetch the release manifest, offer a newer version, and install its package only
// after its minisign signature verifies against the compiled-in public key.
//
// Manifest (JSON, fetched over HTTPS):
//   { "version": "0.2.0",                      semantic version, an optional leading "v"
//     "notes": "What changed",                 optional text
//     "pub_date": "2026-01-31T12:00:00Z",      optional RFC 3339 time
//     "platforms": { "linux-x86_64": { "url": "https://…", "signature": "…" } } }
// `signature` holds the whole minisign signature file, Base64-encoded (the plain file text is
// accepted too).
//
// The manifest itself is not signed, so the offer is bound to the signature: the package file is
// named package_file_name(version, target) ("vorlinde-0.2.0-linux-x86_64"), the last segment of
// `url` is that name, and the signature's trusted comment names it in its "file:" field (as
// `minisign -S -m vorlinde-0.2.0-linux-x86_64` writes it). An old release offered as a newer
// version, or any other file signed with the same key, is refused before anything is installed.
//
// Package on Linux: the new program executable itself. Installing writes it to a temporary file
// in the folder of the running executable, copies the old file's permissions, syncs it, and
// renames it over the old file (atomic; the running process keeps its open image). On any
// failure the temporary file is removed and the old executable stays as it was. The interface
// then relaunches the program ("plugin:process|restart").
//
// Every failure is a vl::CommandError carrying one sentence for the user.
//
// Wiring into the shell's plug-in commands (both block on the network: run them off the GTK and
// dispatcher threads):
//   "plugin:updater|check" {}: check_for_update(settings); nullopt answers null, otherwise keep
//     the AvailableUpdate under a new resource id and answer update_metadata_json(update, rid).
//   "plugin:updater|download_and_install" {onEvent, rid}: download_and_install(settings, the
//     update held under rid, each progress message sent on the onEvent channel); answers null.
//   "plugin:process|restart": start running_executable() again (not /proc/self/exe, which
//     names the replaced image after an install).
#pragma once

#include "lib/json.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vl {

struct UpdaterSettings {
  std::string endpoint;                 // https URL of the manifest
  std::string public_key;               // minisign public key (see parse_minisign_public_key)
  std::string current_version;          // the running program's version
  std::string target;                   // platform key in the manifest; empty = default_update_target()
  std::filesystem::path install_path;   // file to replace; empty = the running executable
  std::filesystem::path ca_file;        // PEM bundle to trust; empty = the system's store

  // Bounds.
  std::uint64_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_package_bytes = 256ull << 20;
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds manifest_timeout{30};
  std::chrono::seconds package_timeout{30 * 60};
  // A package download slower than this many bytes per second for `low_speed_time` is dropped.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

// "linux-" + the machine of this build ("x86_64", "aarch64", ...).
std::string default_update_target();

// The name of the package file of a release: "vorlinde-" + version + "-" + target.
std::string package_file_name(const std::string& version, const std::string& target);

// A newer release found by check_for_update, held by the caller until it is installed.
struct AvailableUpdate {
  std::string current_version;
  std::string version;                  // as the manifest wrote it, leading "v" removed
  std::optional<std::string> date;      // pub_date
  std::optional<std::string> body;      // notes
  Json raw_json;                        // the whole manifest
  std::string target;
  std::string url;                      // package address
  std::string signature;                // minisign signature file text
};

// Fetches and reads the manifest. Answers nullopt when the manifest's version is not newer than
// the running one. Throws CommandError when the manifest cannot be fetched or read, or names no
// package for this platform.
std::optional<AvailableUpdate> check_for_update(const UpdaterSettings& settings);

// The update's metadata as the interface receives it from "plugin:updater|check":
// {rid, currentVersion, version, date, body, rawJson}.
Json update_metadata_json(const AvailableUpdate& update, std::uint64_t rid);

// Progress messages of a download, in order:
//   {"event":"Started","data":{"contentLength":N or null}}
//   {"event":"Progress","data":{"chunkLength":n}}   (any number of times)
//   {"event":"Finished"}
using UpdateProgress = std::function<void(const Json& message)>;

// Downloads the package, verifies its signature against settings.public_key and installs it
// over settings.install_path. Refuses a version that is not newer than settings.current_version,
// and a signature or address that does not name this version's package file for this target.
// Throws CommandError on any failure, with the old executable left in place.
void download_and_install(const UpdaterSettings& settings, const AvailableUpdate& update,
                          const UpdateProgress& progress = {});

// The running program's file. After an install has replaced it, this is the new file (the kernel
// then reports the old image as deleted): the path to start again for a relaunch.
std::filesystem::path running_executable();

namespace updater_detail {
// The program file of a process from its /proc/<pid>/exe link, as running_executable() does.
std::filesystem::path executable_from_link(const std::filesystem::path& exe_link);
}  // namespace updater_detail

// Installs verified package bytes over `path` as described above (exposed for tests).
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vl
