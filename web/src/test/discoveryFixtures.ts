import type { Neighbor } from "../lib/discovery/neighbor";

/** A switch-port announcement as the capture reports it. */
export const neighbor = (over: Partial<Neighbor> = {}): Neighbor => ({
  protocol: "LLDP",
  deviceId: "core-sw1",
  portId: "Gi1/0/7",
  platform: "C9300",
  software: null,
  vlan: 20,
  capabilities: ["Bridge"],
  mgmtAddress: "10.0.0.2",
  portDescription: null,
  sourceMac: "aa:bb:cc:dd:ee:ff",
  ttl: 120,
  ...over,
});
