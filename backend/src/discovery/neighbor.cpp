#include "discovery/neighbor.hpp"

#include "lib/text.hpp"
#include "platform/process.hpp"

#include <algorithm>

namespace vl {

const CapabilityTable kLldpCapabilities = {
    {0x0001, "Other"},     {0x0002, "Repeater"},  {0x0004, "Bridge"}, {0x0008, "WLAN AP"},
    {0x0010, "Router"},    {0x0020, "Telephone"}, {0x0040, "DOCSIS"}, {0x0080, "Station"},
};

const CapabilityTable kCdpCapabilities = {
    {0x0001, "Router"}, {0x0002, "Transparent Bridge"}, {0x0004, "Source-Route Bridge"}, {0x0008, "Switch"},
    {0x0010, "Host"},   {0x0020, "IGMP"},               {0x0040, "Repeater"},            {0x0080, "Phone"},
};

namespace {

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::uint16_t>& v) { return v ? Json(*v) : Json(nullptr); }

std::string hex_pairs(std::span<const std::uint8_t> bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ':';
    s += hex[bytes[i] >> 4];
    s += hex[bytes[i] & 0xF];
  }
  return s;
}

bool is_lldp(std::span<const std::uint8_t> f) { return f[12] == 0x88 && f[13] == 0xCC; }

bool is_cdp(std::span<const std::uint8_t> f) {
  static constexpr std::uint8_t dst[] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};
  static constexpr std::uint8_t snap[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00};
  return f.size() >= 22 && std::equal(std::begin(dst), std::end(dst), f.begin()) &&
         std::equal(std::begin(snap), std::end(snap), f.begin() + 14);
}

// The protocols, tried in order: the first whose test matches decodes the frame.
struct Protocol {
  const char* name;
  bool (*matches)(std::span<const std::uint8_t>);
  FrameEnd (*decode)(std::span<const std::uint8_t>, Neighbor&);
};
constexpr Protocol kProtocols[] = {
    {"LLDP", is_lldp, decode_lldp},
    {"CDP", is_cdp, decode_cdp},
};

}  // namespace

Json Neighbor::to_json() const {
  Json j;
  j["protocol"] = protocol;
  j["deviceId"] = opt_json(device_id);
  j["portId"] = opt_json(port_id);
  j["platform"] = opt_json(platform);
  j["software"] = opt_json(software);
  j["vlan"] = opt_json(vlan);
  j["capabilities"] = capabilities;
  j["mgmtAddress"] = opt_json(mgmt_address);
  j["portDescription"] = opt_json(port_description);
  j["sourceMac"] = source_mac;
  j["ttl"] = opt_json(ttl);
  return j;
}

const char* frame_stop_text(FrameStop stop) {
  switch (stop) {
    case FrameStop::EndOfFrame: return "end of frame";
    case FrameStop::EndElement: return "end element";
    case FrameStop::UnknownType: return "unknown frame type";
    case FrameStop::ShortHeader: return "frame shorter than its header";
    case FrameStop::TruncatedTlv: return "truncated TLV";
    case FrameStop::BadLength: return "bad TLV length";
  }
  return "";
}

FrameDecode decode_discovery_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() < 14) return {std::nullopt, {FrameStop::ShortHeader, 0}};
  for (const auto& p : kProtocols) {
    if (!p.matches(frame)) continue;
    FrameDecode out;
    Neighbor& n = out.neighbor.emplace();
    n.protocol = p.name;
    n.source_mac = format_mac_bytes(frame.subspan(6, 6));
    out.end = p.decode(frame, n);
    return out;
  }
  return {std::nullopt, {FrameStop::UnknownType, 12}};  // 802.1Q-tagged frames land here too
}

std::optional<Neighbor> parse_discovery_frame(std::span<const std::uint8_t> frame) {
  return decode_discovery_frame(frame).neighbor;
}

std::string format_mac_bytes(std::span<const std::uint8_t> six) { return hex_pairs(six); }

std::optional<std::string> lossy_trimmed_string(std::span<const std::uint8_t> bytes) {
  std::string s = utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  s = trim_unicode(s);
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::string> format_lldp_id(std::span<const std::uint8_t> value) {
  if (value.size() < 2) return std::nullopt;
  auto id = value.subspan(1);  // the subtype byte is not looked at: the bytes decide the form
  if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }))
    return lossy_trimmed_string(id);
  return hex_pairs(id);  // six bytes read as a MAC address, anything else as hex pairs: same form
}

std::vector<std::string> capability_names(const CapabilityTable& table, std::uint16_t mask) {
  std::vector<std::string> out;
  for (const auto& [bit, name] : table)
    if (mask & bit) out.emplace_back(name);
  return out;
}

}  // namespace vl
