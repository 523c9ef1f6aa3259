#include "discovery/session.hpp"

#include "discovery/capture.hpp"
#include "discovery/discovery_state.hpp"
#include "discovery/neighbor.hpp"
#include "lib/command.hpp"
#include "lib/text.hpp"
#include "platform/packet_socket.hpp"
#include "platform/privilege.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace vl {

namespace {

// The destinations of LLDP (nearest bridge, nearest non-TPMR bridge, nearest customer bridge)
// and of CDP.
const std::vector<std::array<std::uint8_t, 6>> kDiscoveryGroups = {
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E},
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03},
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC},
};

const CaptureInterface* choose_interface(const std::vector<CaptureInterface>& list,
                                         const std::optional<std::string>& wanted) {
  for (const auto& i : list) {
    if (wanted) {
      if (i.name == *wanted) return &i;
      continue;
    }
    if (ascii_lower(i.name).find("loopback") != std::string::npos) continue;
    if (ascii_lower(i.description).find("loopback") != std::string::npos) continue;
    if (!i.mac) continue;
    if (std::all_of(i.mac->begin(), i.mac->end(), [](std::uint8_t b) { return b == 0; })) continue;
    return &i;
  }
  return nullptr;
}

std::string seen_list(const std::vector<CaptureInterface>& list) {
  if (list.empty()) return "none";
  std::string s;
  for (const auto& i : list) {
    if (!s.empty()) s += "; ";
    s += i.name + " (mac=" + (i.mac ? "true" : "false") + ")";
  }
  return s;
}

}  // namespace

Json discovery_error_payload(const std::string& message, bool needs_privilege) {
  return Json{{"message", message}, {"needsPrivilege", needs_privilege}};
}

void discovery_worker(App& app, std::optional<std::string> interface, SessionToken token) {
  auto report = [&](const std::string& message, bool privilege) {
    if (token.is_current()) app.emit("discovery://error", discovery_error_payload(message, privilege));
  };
  if (!packet_capture_available()) return report(kCaptureMissingDiscovery, false);

  std::vector<CaptureInterface> list;
  try {
    list = enumerate_capture_interfaces();
  } catch (const std::system_error& e) {
    return report(e.code().message(), needs_privilege(e.code()));
  }
  const CaptureInterface* chosen = choose_interface(list, interface);
  if (!chosen) {
    try {
      list = enumerate_capture_interfaces();
    } catch (const std::system_error&) {
      list.clear();
    }
    return report("No suitable interface found for capture. Seen: " + seen_list(list), false);
  }
  const std::string name = chosen->name;

  PacketSocketSettings settings;
  settings.buffer_bytes = 4096;
  settings.read_timeout = std::chrono::milliseconds(250);
  settings.multicast_groups = kDiscoveryGroups;
  std::optional<PacketSocket> channel;
  try {
    channel.emplace(name, settings);
  } catch (const std::system_error& e) {
    return report(e.what(), needs_privilege(e.code()));
  }

  if (token.is_current()) app.emit("discovery://listening", Json(name));
  while (!token.stopped()) {
    std::error_code ec;
    auto frame = channel->next(ec);
    if (ec) {
      if (ec == std::errc::resource_unavailable_try_again || ec == std::errc::operation_would_block ||
          ec == std::errc::timed_out)
        continue;
      report(ec.message(), needs_privilege(ec));
      break;
    }
    if (auto n = parse_discovery_frame(frame); n && token.is_current())
      app.emit("discovery://neighbor", n->to_json());
  }
  if (token.is_current()) app.emit("discovery://stopped");
}

VL_COMMAND_SYNC(start_discovery) {
  auto& manager = inv.state<DiscoveryManager>();
  auto interface = inv.opt_text("interface", TextUse::Interface);
  SessionToken token = begin_session(manager.slot);
  App& app = inv.app();
  if (!manager.threads.start([&app, interface = std::move(interface), token]() mutable {
        discovery_worker(app, std::move(interface), token);
      }))
    return fail("Could not start the capture thread");
  return ok();
}

VL_COMMAND_SYNC(stop_discovery) {
  inv.state<DiscoveryManager>().slot.stop_stream_session();
  return ok();
}

}  // namespace vl
