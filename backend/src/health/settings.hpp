// Where the health check and the video-call link check point their probes. Built-in defaults;
// replaced as a whole (tests point them into a network namespace of their own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vl {

enum class AnchorFamily { Ipv4, Ipv6 };

struct PublicAnchor {
  std::string text;  // an IP literal, reported exactly as written here
  AnchorFamily family;
  std::uint16_t port;
};

struct HealthSettings {
  // Probed in this order; the first that answers is chosen, whatever its speed.
  std::vector<PublicAnchor> anchors;
  // A well-known public host serving HTTPS with a certificate valid for its name.
  std::string web_host;
  std::uint16_t web_port = 443;
  // Target of the video-call link check's path-MTU search.
  std::string link_quality_target;
};

HealthSettings default_health_settings();
HealthSettings health_settings();
void set_health_settings(HealthSettings s);

}  // namespace vl
