// Datagram I/O shared by the TFTP server loop and its transfers.
#pragma once

#include "lib/app.hpp"
#include "lib/json.hpp"
#include "platform/stop_signal.hpp"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace vl::tftp {

inline constexpr std::chrono::seconds kTimeout{3};
inline constexpr int kMaxAttempts = 5;

// Waits for one datagram and reads it into `buf`. A datagram longer than the buffer is a
// receive error (message_size), never a silently cut packet.
asio::awaitable<std::pair<asio::error_code, std::size_t>> receive_datagram(asio::ip::udp::socket& sock,
                                                                          std::span<std::uint8_t> buf,
                                                                          asio::ip::udp::endpoint* from);
// Sends ERROR(code, message) to `peer` from a new socket on an ephemeral port.
asio::error_code send_error(const asio::ip::udp::endpoint& peer, std::uint16_t code, const std::string& message);

// "address:port", an IPv6 address in square brackets.
std::string peer_text(const asio::ip::udp::endpoint& peer);

// Emits "tftp://transfer".
void emit_transfer(App& app, const std::string& filename, const char* direction, const std::string& peer,
                   std::uint64_t bytes, const char* status, const std::string* error = nullptr);

}  // namespace vl::tftp
