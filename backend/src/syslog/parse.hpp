// One syslog datagram to the record the interface shows: RFC 5424 and RFC 3164 headers are
// taken apart, anything else passes as plain text.
#pragma once

#include "lib/json.hpp"

#include <string_view>

namespace vl {

// {facility, facilityName, severity, severityName, timestamp, host, message, raw}.
Json parse_syslog(std::string_view datagram);

}  // namespace vl
