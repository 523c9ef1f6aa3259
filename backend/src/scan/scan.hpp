// TCP port scan of one host, and the parser of the port lists the user types.
#pragma once

#include "lib/json.hpp"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vl::scan {

inline constexpr std::size_t kMaxScanPorts = 2048;
inline constexpr std::size_t kMaxInFlight = 100;
// The longest port list parse_ports_spec reads: 2048 ports written one by one, with blanks,
// take less than a quarter of it.
inline constexpr std::size_t kMaxPortsSpecBytes = 64 * 1024;

// "22, 80-90,443" -> the ports ascending without repeats, or the error text.
std::variant<std::vector<std::uint16_t>, std::string> parse_ports_spec(std::string_view spec);

// The well-known service of a port, or nullptr.
const char* service_name(std::uint16_t port);

// 50 ms .. 10 s.
std::chrono::milliseconds clamp_timeout(std::uint64_t ms);

}  // namespace vl::scan
