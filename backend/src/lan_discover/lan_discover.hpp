// LAN discovery: multicast DNS questions for common service types and one SSDP search, then
// every answer that arrives within the listening window, as de-duplicated rows.
#pragma once

#include "lib/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vl::lan {

struct LanRecord {
  std::string source;  // "mDNS" or "SSDP"
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> details;
  bool operator==(const LanRecord&) const = default;
  Json to_json() const;
};

// One domain name of a DNS message at `offset`: the name and the offset behind it (behind the
// first compression pointer, if any), or nothing when it cannot be read.
std::optional<std::pair<std::string, std::size_t>> read_dns_name(std::span<const std::uint8_t> msg, std::size_t offset);

// A PTR question for one service type, as a DNS message.
std::vector<std::uint8_t> build_mdns_query(const std::string& service_type);

// The rows that one answer datagram gives.
std::vector<LanRecord> read_mdns_answer(std::span<const std::uint8_t> datagram);
std::optional<LanRecord> read_ssdp_answer(std::string_view datagram, const std::string& sender_ip);

// Adds a row unless an equal one is there; sorted by source, then name, byte for byte.
void add_record(std::vector<LanRecord>& set, LanRecord r);
void sort_records(std::vector<LanRecord>& set);

inline constexpr const char* kServiceTypes[] = {
    "_services._dns-sd._udp.local", "_http._tcp.local",    "_ipp._tcp.local", "_printer._tcp.local",
    "_googlecast._tcp.local",       "_airplay._tcp.local", "_raop._tcp.local", "_ssh._tcp.local"};

struct DiscoveryResult {
  std::vector<LanRecord> records;
  std::string error;
};
DiscoveryResult run_lan_discovery(std::chrono::milliseconds timeout);

}  // namespace vl::lan
