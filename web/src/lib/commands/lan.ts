/** The LAN scan's commands; their answers are checked by the readers in `lan/records` and `wifi/networks`. */
import { invoke } from "../bridge";

export const subnetSweep = (cidr: string, ports: number[]) => invoke<unknown>("subnet_sweep", { cidr, ports });
export const lanDiscover = (timeoutMs: number) => invoke<unknown>("lan_discover", { timeoutMs });
export const dhcpProbe = (timeoutMs: number) => invoke<unknown>("dhcp_probe", { timeoutMs });
export const wifiScan = () => invoke<unknown>("wifi_scan");
