// Local link facts: the Wi-Fi link (NetworkManager and iw), the default adapter's speed, duplex,
// status and error counters (sysfs), and the path MTU towards a target (ping with don't-fragment).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

struct WifiInfo {
  std::optional<double> rate;              // Mbit/s
  std::optional<std::string> ssid;
  std::optional<std::string> channel;
  std::optional<std::string> radio_type;   // e.g. "802.11ax"
  std::optional<std::int32_t> rssi;        // dBm, estimated from the signal percentage
  std::optional<std::int32_t> noise;       // no source fills it
  std::optional<std::uint8_t> signal_pct;
};

struct LinkFacts {
  WifiInfo wifi;
  std::optional<std::string> link_speed, link_duplex, link_status;
  // Whether the kernel drives the interface as a wireless one; unknown when it is not found.
  std::optional<bool> wireless;
  std::optional<std::uint64_t> input_errors, output_errors, collisions;
};

// Splits one line of `nmcli -t -e yes` output at its unescaped colons and removes the escapes.
std::vector<std::string> split_nmcli_terse(std::string_view line);

// Parses a signal percentage the way the Wi-Fi tools do: "%" removed, trimmed, an unsigned 8-bit
// decimal number with an optional leading "+".
std::optional<std::uint8_t> parse_signal_percent(std::string_view text);
// The dBm estimate of a percentage: integer-divided by 2, minus 100.
inline std::int32_t percent_to_dbm(std::uint8_t pct) { return pct / 2 - 100; }

// The Wi-Fi link from the output of
// `nmcli -t -e yes -f IN-USE,SSID,CHAN,RATE,SIGNAL,DEVICE device wifi list --rescan no`:
// the rows in use; when several are, each field comes from the last one that has it.
// Sets *device to the device of the last row in use.
WifiInfo wifi_info_from_nmcli(std::string_view out, std::string* device);
// The radio standard from `iw dev IF link` output, e.g. "802.11ac" for a VHT rate.
std::optional<std::string> radio_type_from_iw(std::string_view out);

WifiInfo wifi_link_info();
LinkFacts adapter_link_info();
// Whether the kernel drives `ifname` as a wireless interface (it has a "wireless" folder or a
// phy80211 link under sysfs_root/class/net/IF), whatever its name; unknown when it is not found.
std::optional<bool> sysfs_wireless(const std::string& sysfs_root, const std::string& ifname);

// Reads speed, duplex, status and counters of one interface under a sysfs root ("/sys" normally).
void read_adapter_sysfs(const std::string& sysfs_root, const std::string& ifname, LinkFacts* facts);

// The binary search of the path MTU: payloads 548..1472, at most 8 probes, stop after two
// failures while nothing has passed; answers the largest passing payload + 28.
std::optional<std::uint32_t> search_path_mtu(const std::function<bool(int payload)>& probe);
// The search with the system ping towards an IPv4 address or host name; nothing for IPv6.
std::optional<std::uint32_t> probe_path_mtu(const std::string& target);
// Waits for the health check's chosen anchor, then searches the path MTU towards it.
std::optional<std::uint32_t> pmtu_probe_thread(std::future<std::optional<std::string>> anchor);

}  // namespace vl
