// The certificate report: a DER certificate turned into its display fields.
#pragma once

#include "lib/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vl::tls {

// The report of one certificate as seen at `now`; nullopt with *error (the parser's reason) when
// the bytes are not a certificate.
std::optional<Json> cert_report(std::span<const std::uint8_t> der, std::chrono::system_clock::time_point now,
                                std::string* error);

// "Jan  5 09:03:07 2026 +00:00" for a UTC time in seconds since 1970.
std::string display_time(std::int64_t unix_seconds);

// The short name of a signature algorithm, or the dotted identifier when the table lacks it.
std::string signature_algorithm_name(const std::string& dotted_oid);

}  // namespace vl::tls
