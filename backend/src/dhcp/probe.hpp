// The DHCP probe: one DHCPDISCOVER broadcast and the offers that answer it. No lease is ever
// requested or accepted.
#pragma once

#include "lib/json.hpp"
#include "platform/net_interfaces.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vl::dhcp {

struct Offer {
  std::string server_ip;
  std::optional<std::string> offered_ip;
  std::optional<std::string> subnet;
  std::optional<std::string> router;
  std::vector<std::string> dns;
  std::optional<std::uint32_t> lease_secs;
  Json to_json() const;
};

// The 254-byte DHCPDISCOVER with the broadcast bit and the parameter request list.
std::vector<std::uint8_t> build_discover(std::uint32_t xid, const MacAddress& chaddr);

// Reads one datagram as an answer to `xid`: the offer, or nothing when it is not a DHCPOFFER of
// this transaction. `sender` is the source address, used when option 54 is missing.
std::optional<Offer> parse_offer(std::span<const std::uint8_t> datagram, std::uint32_t xid, const std::string& sender);

// The interface the probe goes out on, and its hardware address as the client's: the first
// interface that is up, not loopback and has a MAC; nothing when there is none.
struct ClientInterface {
  std::string name;
  MacAddress mac;
};
std::optional<ClientInterface> choose_client_interface();

// Sends the DISCOVER and collects offers, one per server, until the time is up; or an error text.
struct ProbeResult {
  std::vector<Offer> offers;
  std::string error;
};
ProbeResult run_dhcp_probe(std::chrono::milliseconds timeout);

}  // namespace vl::dhcp
