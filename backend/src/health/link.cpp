#include "health/link.hpp"

#include "platform/netinfo.hpp"
#include "lib/text.hpp"
#include "platform/process.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vl {

namespace {

std::optional<std::string> read_first_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  if (!f || !std::getline(f, line)) return std::nullopt;
  return std::string(trim_space(line));
}

std::optional<std::uint64_t> read_u64(const std::string& path) {
  auto s = read_first_line(path);
  if (!s) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || p != s->data() + s->size()) return std::nullopt;
  return v;
}

std::string run_capture(const std::vector<std::string>& argv, bool* started) {
  std::string err;
  auto r = run_program(argv, std::chrono::seconds(10), &err);
  if (started) *started = r.has_value();
  return r ? utf8_lossy(r->out) : std::string();
}

}  // namespace

std::vector<std::string> split_nmcli_terse(std::string_view line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields.back().push_back(line[++i]);
    } else if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

std::optional<std::uint8_t> parse_signal_percent(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != '%') s.push_back(c);
  std::string_view v = trim_space(s);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || p != v.data() + v.size() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

WifiInfo wifi_info_from_nmcli(std::string_view out, std::string* device) {
  WifiInfo w;
  for (auto line : split_lines(out)) {
    auto f = split_nmcli_terse(line);
    if (f.size() < 6 || trim_space(f[0]) != "*") continue;
    if (!f[1].empty()) w.ssid = f[1];
    if (!trim_space(f[2]).empty()) w.channel = std::string(trim_space(f[2]));
    {
      std::string_view rate = trim_space(f[3]);
      double v = 0;
      auto [p, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), v);
      if (ec == std::errc() && p != rate.data()) w.rate = v;
    }
    if (auto pct = parse_signal_percent(f[4])) {
      w.signal_pct = *pct;
      w.rssi = percent_to_dbm(*pct);
    }
    if (device && !f[5].empty()) *device = f[5];
  }
  return w;
}

std::optional<std::string> radio_type_from_iw(std::string_view out) {
  std::optional<int> freq;
  for (auto raw : split_lines(out)) {
    auto line = trim_space(raw);
    if (line.starts_with("freq:")) {
      int f = 0;
      auto v = trim_space(line.substr(5));
      std::from_chars(v.data(), v.data() + v.size(), f);
      if (f > 0) freq = f;
    }
    if (line.starts_with("tx bitrate:")) {
      if (line.find("EHT-MCS") != std::string_view::npos) return "802.11be";
      if (line.find("HE-MCS") != std::string_view::npos) return "802.11ax";
      if (line.find("VHT-MCS") != std::string_view::npos) return "802.11ac";
      if (line.find("MCS") != std::string_view::npos) return "802.11n";
    }
  }
  if (freq) return *freq < 3000 ? "802.11g" : "802.11a";
  return std::nullopt;
}

WifiInfo wifi_link_info() {
  std::string device;
  WifiInfo w = wifi_info_from_nmcli(
      run_capture({"nmcli", "-t", "-e", "yes", "-f", "IN-USE,SSID,CHAN,RATE,SIGNAL,DEVICE", "device", "wifi", "list",
                   "--rescan", "no"},
                  nullptr),
      &device);
  if (!device.empty()) w.radio_type = radio_type_from_iw(run_capture({"iw", "dev", device, "link"}, nullptr));
  return w;
}

std::optional<bool> sysfs_wireless(const std::string& root, const std::string& ifname) {
  std::string base = root + "/class/net/" + ifname;
  std::error_code ec;
  if (ifname.empty() || !std::filesystem::is_directory(base, ec)) return std::nullopt;
  return std::filesystem::exists(base + "/wireless", ec) || std::filesystem::exists(base + "/phy80211", ec);
}

void read_adapter_sysfs(const std::string& root, const std::string& ifname, LinkFacts* facts) {
  std::string base = root + "/class/net/" + ifname;
  facts->wireless = sysfs_wireless(root, ifname);
  if (auto speed = read_first_line(base + "/speed")) {
    long mbps = 0;
    auto [p, ec] = std::from_chars(speed->data(), speed->data() + speed->size(), mbps);
    if (ec == std::errc() && mbps > 0) {
      std::ostringstream s;
      if (mbps >= 1000) {
        s << (mbps / 1000);
        if (mbps % 1000) s << '.' << (mbps % 1000) / 100;
        s << " Gbps";
      } else {
        s << mbps << " Mbps";
      }
      facts->link_speed = s.str();
    }
  }
  if (auto duplex = read_first_line(base + "/duplex")) {
    if (*duplex == "full") facts->link_duplex = "Full";
    if (*duplex == "half") facts->link_duplex = "Half";
  }
  if (auto state = read_first_line(base + "/operstate")) {
    if (*state == "up")
      facts->link_status = "Up";
    else if (*state == "down" || *state == "lowerlayerdown")
      facts->link_status = "Disconnected";
    else if (!state->empty()) {
      std::string s = *state;
      s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      facts->link_status = s;
    }
  }
  std::string stats = base + "/statistics/";
  facts->input_errors = read_u64(stats + "rx_errors");
  facts->output_errors = read_u64(stats + "tx_errors");
  if (facts->input_errors || facts->output_errors) facts->collisions = read_u64(stats + "collisions").value_or(0);
}

LinkFacts adapter_link_info() {
  LinkFacts facts;
  facts.wifi = wifi_link_info();
  auto iface = query_default_interface();
  if (!iface) return facts;
  read_adapter_sysfs("/sys", iface->name, &facts);
  return facts;
}

std::optional<std::uint32_t> search_path_mtu(const std::function<bool(int)>& probe) {
  int lo = 548, hi = 1472, failures = 0, pings = 0;
  std::optional<std::uint32_t> best;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    bool ok = probe(mid);
    ++pings;
    if (ok) {
      best = static_cast<std::uint32_t>(mid + 28);
      failures = 0;
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (++failures >= 2 && !best) break;
    }
    if (pings == 8) break;
  }
  return best;
}

std::optional<std::uint32_t> probe_path_mtu(const std::string& target) {
  in6_addr a6;
  if (::inet_pton(AF_INET6, target.c_str(), &a6) == 1) return std::nullopt;
  return search_path_mtu([&](int payload) {
    std::string err;
    SpawnOptions quiet{ChildOutput::Null, ChildOutput::Null, {}};
    auto r = run_program({"ping", "-4", "-M", "do", "-s", std::to_string(payload), "-c", "1", "-W", "1", "--", target},
                         std::chrono::seconds(5), &err, 0, quiet);
    return r && !r->timed_out && r->exit_code == 0;
  });
}

std::optional<std::uint32_t> pmtu_probe_thread(std::future<std::optional<std::string>> anchor) {
  std::optional<std::string> target;
  try {
    target = anchor.get();
  } catch (...) {
    return std::nullopt;  // the anchor thread ended without a word
  }
  if (!target || target->empty()) return std::nullopt;
  return probe_path_mtu(*target);
}

}  // namespace vl
