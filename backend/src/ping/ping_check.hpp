// One echo to a host: its round-trip time in milliseconds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// The system ping with one echo request and a reply wait of two seconds.
std::vector<std::string> ping_check_argv(const std::string& host);

// The figure after the first "time=" (else "time<") of the lower-cased output, or nullopt.
std::optional<double> ping_time_from_output(std::string_view output);

}  // namespace vl
