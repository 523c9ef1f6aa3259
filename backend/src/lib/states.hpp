// The ten managed states, registered idle at start in this order.
#pragma once

#include "beam/beam_state.hpp"
#include "discovery/discovery_state.hpp"
#include "geoip/geoip_state.hpp"
#include "lib/app.hpp"
#include "mtr/mtr_state.hpp"
#include "ping/ping.hpp"
#include "syslog/syslog_state.hpp"
#include "terminal/terminal_state.hpp"
#include "tftp/tftp_state.hpp"
#include "traceroute/traceroute_state.hpp"
#include "vault/vault_state.hpp"

namespace vl {

inline void register_managed_states(App& app) {
  app.register_state<MtrManager>();
  app.register_state<DiscoveryManager>();
  app.register_state<VaultState>();
  app.register_state<TerminalState>();
  app.register_state<GeoState>();
  app.register_state<BeamState>();
  app.register_state<TftpState>();
  app.register_state<SyslogState>();
  app.register_state<PingManager>();
  app.register_state<TracerouteManager>();
}

}  // namespace vl
