#include "wifiscan/wifiscan.hpp"

#include "health/link.hpp"
#include "lib/text.hpp"
#include "platform/process.hpp"

#include <charconv>
#include <thread>

namespace vl {

namespace {

const char* const kNoWifi = "There is no wireless interface on the system.";
const char* const kNoNetworkManager =
    "NetworkManager is not running. Wi-Fi scanning needs it: start NetworkManager, then re-run the scan.";
const char* const kNotAuthorised =
    "Permission to scan for Wi-Fi networks was refused. Allow Wi-Fi scanning for your user in the "
    "NetworkManager policy (or run the scan as administrator), then re-run the scan.";

// Lines of a program's output, each trimmed of white space.
std::vector<std::string_view> lines_of(std::string_view text) {
  auto lines = split_lines(text);
  for (auto& l : lines) l = trim_space(l);
  return lines;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// The error an nmcli run stands for, if any: no NetworkManager, or refused rights.
std::optional<std::string> nmcli_error(std::string_view text) {
  if (contains(text, "NetworkManager is not running")) return kNoNetworkManager;
  if (contains(text, "not authorized") || contains(text, "Not authorized") || contains(text, "not authorised"))
    return kNotAuthorised;
  return std::nullopt;
}

// One listing, or an error text.
std::variant<Json, std::string> scan_networks(const WifiScanSystem& sys) {
  std::string error;
  int code = 0;
  auto out = sys.nmcli({"-t", "-e", "yes", "-f", "SSID,BSSID,CHAN,FREQ,SIGNAL,SECURITY", "device", "wifi", "list",
                        "--rescan", "no"},
                       &error, &code);
  if (!out) return std::string("Failed to run nmcli: " + error);
  if (auto e = nmcli_error(*out)) return *e;
  if (code != 0) {
    std::string first = std::string(trim_space(*out));
    return first.empty() ? std::string("nmcli could not list Wi-Fi networks (exit code " + std::to_string(code) + ").")
                         : first;
  }
  return parse_wifi_list(*out);
}

}  // namespace

std::optional<std::string> band_of_channel(std::string_view channel, std::optional<int> freq) {
  if (freq && *freq > 0) {
    if (*freq >= 5925) return "6 GHz";
    if (*freq >= 4900) return "5 GHz";
    if (*freq >= 2400 && *freq < 2500) return "2.4 GHz";
  }
  if (contains(channel, "6GHz") || contains(channel, "6E")) return "6 GHz";
  if (contains(channel, "5GHz")) return "5 GHz";
  if (contains(channel, "2GHz") || contains(channel, "2.4")) return "2.4 GHz";
  auto t = trim_space(channel);
  auto word = t.substr(0, t.find_first_of(" \t"));
  std::int32_t n = 0;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (word.empty() || ec != std::errc() || p != word.data() + word.size()) return std::nullopt;
  if (n >= 1 && n <= 14) return "2.4 GHz";
  if (n >= 32 && n <= 177) return "5 GHz";
  return std::nullopt;
}

Json parse_wifi_list(std::string_view out) {
  Json rows = Json::array();
  for (auto line : lines_of(out)) {
    if (line.empty()) continue;
    auto f = split_nmcli_terse(line);
    if (f.size() < 6) continue;
    Json row = Json::object();
    row["ssid"] = f[0];
    row["bssid"] = f[1];
    std::string chan = std::string(trim_space(f[2]));
    row["channel"] = chan.empty() ? Json(nullptr) : Json(chan);
    auto pct = parse_signal_percent(f[4]);
    row["signal"] = pct ? Json(percent_to_dbm(*pct)) : Json(nullptr);
    std::string sec = std::string(trim_space(f[5]));
    row["security"] = sec.empty() ? Json(nullptr) : Json(sec);
    int freq = 0;
    auto fv = trim_space(f[3]);
    std::from_chars(fv.data(), fv.data() + fv.size(), freq);
    auto band = band_of_channel(chan, freq > 0 ? std::optional<int>(freq) : std::nullopt);
    row["band"] = band ? Json(*band) : Json(nullptr);
    rows.push_back(std::move(row));
  }
  return rows;
}

Outcome wifi_scan(const WifiScanSystem& sys) {
  std::string error;
  int code = 0;
  // The Wi-Fi devices, each asked for a fresh scan.
  auto devices = sys.nmcli({"-t", "-e", "yes", "-f", "DEVICE,TYPE", "device"}, &error, &code);
  if (!devices) return fail("Failed to run nmcli: " + error);
  if (auto e = nmcli_error(*devices)) return fail(*e);
  std::vector<std::string> wifi;
  for (auto line : lines_of(*devices)) {
    auto f = split_nmcli_terse(line);
    if (f.size() >= 2 && f[1] == "wifi" && !f[0].empty()) wifi.push_back(f[0]);
  }
  if (wifi.empty()) return fail(kNoWifi);
  // A refused or failed request is no reason to give up: the listing may still be readable.
  bool requested = false;
  for (const auto& dev : wifi) {
    int rc = 0;
    std::string ignored;
    if (sys.nmcli({"device", "wifi", "rescan", "ifname", dev}, &ignored, &rc)) requested = true;
  }
  if (requested) sys.pause(std::chrono::milliseconds(2000));
  auto first = scan_networks(sys);
  if (first.index() == 1) return fail(std::get<1>(first));
  if (std::get<0>(first).size() >= 2) return ok(std::get<0>(first));
  sys.pause(std::chrono::milliseconds(2500));
  auto second = scan_networks(sys);
  if (second.index() == 1) return fail(std::get<1>(second));
  return ok(std::get<0>(second));
}

WifiScanSystem system_wifi_scan() {
  WifiScanSystem s;
  s.nmcli = [](const std::vector<std::string>& args, std::string* error, int* exit_code) -> std::optional<std::string> {
    std::vector<std::string> argv{"nmcli"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv, std::chrono::seconds(30), error);
    if (!r) return std::nullopt;
    if (exit_code) *exit_code = r->exit_code;
    return utf8_lossy(r->out) + utf8_lossy(r->err);
  };
  s.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return s;
}

VL_COMMAND_WAITS(wifi_scan) { return wifi_scan(system_wifi_scan()); }

}  // namespace vl
