/** The switch-neighbour listener (LLDP/CDP); its findings arrive as events. */
import { invoke } from "../bridge";

/** Listens on `iface`, or on every capable adapter when null. */
export const startDiscovery = (iface: string | null) => invoke<void>("start_discovery", { interface: iface });
export const stopDiscovery = () => invoke<void>("stop_discovery");
