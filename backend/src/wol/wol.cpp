#include "wol/wol.hpp"

#include "lib/command.hpp"
#include "lib/text.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace vl::wol {

std::optional<std::array<std::uint8_t, 6>> parse_mac(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '-' && c != '.' && c != ':') digits.push_back(c);
  if (digits.size() != 12) return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    int hi = hex_digit_value(digits[2 * i]), lo = hex_digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return mac;
}

std::vector<std::uint8_t> magic_packet(const std::array<std::uint8_t, 6>& mac) {
  std::vector<std::uint8_t> p(6, 0xFF);
  for (int i = 0; i < 16; ++i) p.insert(p.end(), mac.begin(), mac.end());
  return p;
}

VL_COMMAND_SYNC(wake_on_lan) {
  auto mac_text = inv.text("mac");
  auto broadcast = inv.opt_text("broadcast", TextUse::Host);

  auto mac = parse_mac(mac_text);
  if (!mac) return fail("Enter a 12-digit MAC address (e.g. 00:1A:2B:3C:4D:5E)");

  in_addr dest{};
  dest.s_addr = htonl(INADDR_BROADCAST);
  std::string bcast = broadcast ? trim_unicode(*broadcast) : std::string();
  // Strict dotted decimal: exactly four decimal parts (inet_pton takes no shorthand forms).
  if (!bcast.empty() && ::inet_pton(AF_INET, bcast.c_str(), &dest) != 1)
    return fail("Invalid broadcast address: " + bcast);

  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
    return fail("Could not open UDP socket: " + os_error_text(errno));
  int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    return fail("Could not enable broadcast: " + os_error_text(errno));

  auto packet = magic_packet(*mac);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr = dest;
  if (::sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return fail("Failed to send magic packet: " + os_error_text(errno));
  return ok();
}

}  // namespace vl::wol
