#include "health/settings.hpp"

#include <mutex>

namespace vl {

namespace {
std::mutex g_mu;
HealthSettings& current() {
  static HealthSettings s = default_health_settings();
  return s;
}
}  // namespace

HealthSettings default_health_settings() {
  HealthSettings s;
  s.anchors = {
      {"1.1.1.1", AnchorFamily::Ipv4, 443},
      {"8.8.8.8", AnchorFamily::Ipv4, 443},
      {"9.9.9.9", AnchorFamily::Ipv4, 443},
      {"2606:4700:4700::1111", AnchorFamily::Ipv6, 443},
      {"2001:4860:4860::8888", AnchorFamily::Ipv6, 443},
      {"2620:fe::fe", AnchorFamily::Ipv6, 443},
  };
  s.web_host = "www.wikipedia.org";
  s.web_port = 443;
  s.link_quality_target = "1.1.1.1";
  return s;
}

HealthSettings health_settings() {
  std::lock_guard lock(g_mu);
  return current();
}

void set_health_settings(HealthSettings s) {
  std::lock_guard lock(g_mu);
  current() = std::move(s);
}

}  // namespace vl
