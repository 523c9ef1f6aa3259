// Bounded HTTPS GETs through libcurl, for the updater: certificate and host verification on,
// https only (redirects included), size and time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vl::updater_detail {

struct FetchLimits {
  std::uint64_t max_bytes = 0;
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds total_timeout{30};
  std::uint32_t low_speed_bytes = 0;  // 0 = no low-speed limit
  std::chrono::seconds low_speed_time{0};
};

struct FetchHooks {
  // Called once before the first chunk (or after the transfer for an empty body) with the
  // announced length, when there is one.
  std::function<void(std::optional<std::uint64_t> length)> on_start;
  std::function<void(std::size_t chunk)> on_chunk;
};

// Fetches `url` into *body. Answers nullopt on success, else a short description of the failure
// ("HTTP 404", "larger than 1048576 bytes", curl's own text for network and TLS errors).
std::optional<std::string> https_get(const std::string& url, const std::filesystem::path& ca_file,
                                     const FetchLimits& limits, const std::string& accept, std::string* body,
                                     const FetchHooks& hooks = {});

}  // namespace vl::updater_detail
