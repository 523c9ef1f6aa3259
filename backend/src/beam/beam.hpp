// Nearby sharing: one copy serves a text payload over TCP and announces it by UDP broadcast;
// another hears the announcements and pulls the payload.
#pragma once

#include "lib/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::beam {

inline constexpr std::uint16_t kPort = 8282;
inline constexpr std::size_t kMaxPayload = 4194304;

// The compact announcement {"name":...,"port":...}.
std::string announcement(const std::string& name, std::uint16_t port);
// The "beam://discovered" payload for a usable announcement datagram, or nothing.
std::optional<Json> read_announcement(std::string_view datagram, const std::string& sender_ip);
// The byte index of the first invalid UTF-8 sequence, or nothing when the bytes are valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace vl::beam
