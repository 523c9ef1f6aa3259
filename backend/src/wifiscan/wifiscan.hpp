// The Wi-Fi networks around the machine, one row per access point, from NetworkManager.
#pragma once

#include "lib/command.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vl {

// The band of a channel: "6 GHz", "5 GHz", "2.4 GHz" or nothing. A frequency in MHz, when the
// source gives one, decides; otherwise the channel text does.
std::optional<std::string> band_of_channel(std::string_view channel, std::optional<int> freq_mhz = std::nullopt);

// The rows of `nmcli -t -e yes -f SSID,BSSID,CHAN,FREQ,SIGNAL,SECURITY device wifi list --rescan no`.
Json parse_wifi_list(std::string_view out);

// What the scan needs of the system; tests replace it with recorded outputs.
struct WifiScanSystem {
  // Runs nmcli with these arguments: nullopt with *error when it cannot be started.
  std::function<std::optional<std::string>(const std::vector<std::string>& args, std::string* error, int* exit_code)>
      nmcli;
  std::function<void(std::chrono::milliseconds)> pause;
};

WifiScanSystem system_wifi_scan();
Outcome wifi_scan(const WifiScanSystem& sys);

}  // namespace vl
