#include "discovery/capture.hpp"

#include "health/link.hpp"
#include "lib/command.hpp"
#include "platform/packet_socket.hpp"

#include <algorithm>
#include <system_error>
#include <tuple>

namespace vl {

std::vector<CaptureInterface> enumerate_capture_interfaces() { return enumerate_interfaces(); }

Json interface_list_json(std::vector<CaptureInterface> interfaces, const std::string& sysfs_root) {
  std::stable_sort(interfaces.begin(), interfaces.end(), [](const auto& a, const auto& b) {
    return std::tuple(a.is_loopback, !a.is_up, std::string_view(a.name)) <
           std::tuple(b.is_loopback, !b.is_up, std::string_view(b.name));
  });
  Json out = Json::array();
  for (const auto& i : interfaces) {
    Json v4 = Json::array(), v6 = Json::array();
    for (const auto& a : i.addresses) (a.address.is_v4() ? v4 : v6).push_back(a.address.to_string());
    Json rec;
    rec["name"] = i.name;
    rec["description"] = i.description.empty() ? Json(nullptr) : Json(i.description);
    rec["ipv4"] = std::move(v4);
    rec["ipv6"] = std::move(v6);
    rec["mac"] = i.mac ? Json(format_mac(*i.mac)) : Json(nullptr);
    rec["is_up"] = i.is_up;
    rec["is_loopback"] = i.is_loopback;
    auto wireless = sysfs_wireless(sysfs_root, i.name);
    rec["is_wireless"] = wireless ? Json(*wireless) : Json(nullptr);
    out.push_back(std::move(rec));
  }
  return out;
}

// Whether raw Ethernet capture exists (the kernel offers AF_PACKET sockets).
VL_COMMAND_SYNC(is_npcap_available) { return ok(packet_capture_available()); }

VL_COMMAND_SYNC(list_interfaces) {
  if (!packet_capture_available()) return fail(kCaptureMissingInterfaces);
  try {
    return ok(interface_list_json(enumerate_capture_interfaces()));
  } catch (const std::system_error& e) {
    return fail("Unable to get the interface list: " + e.code().message());
  }
}

VL_COMMAND_BLOCKING(install_npcap) {
  return fail("Packet capture is built into Linux; there is no capture driver to install.");
}

VL_COMMAND_BLOCKING(fix_bpf_permissions) { return fail("BPF permission fix is only supported on macOS."); }

}  // namespace vl
