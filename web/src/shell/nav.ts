import {
  Activity,
  Calculator,
  Gauge,
  Network,
  Radar,
  Route,
  Send,
  Server,
  Settings,
  Stethoscope,
  Terminal,
  Video,
  Waypoints,
  type LucideIcon,
} from "lucide-react";

export interface NavItem {
  path: string;
  label: string;
  icon: LucideIcon;
  description: string;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { path: "/", label: "Health Check", icon: Activity, description: "One-click network diagnostic" },
  { path: "/path", label: "Path Analysis", icon: Route, description: "Continuous MTR — latency & loss per hop" },
  { path: "/speed", label: "Speed Test", icon: Gauge, description: "Download / upload throughput via M-Lab" },
  { path: "/video", label: "Video Check", icon: Video, description: "Conferencing readiness — device, network & platforms" },
  { path: "/discovery", label: "Switch Discovery", icon: Network, description: "CDP / LLDP neighbor on this port" },
  { path: "/diagnostics", label: "Diagnostics", icon: Stethoscope, description: "DNS · ports · TLS · WHOIS · WoL" },
  { path: "/scan", label: "LAN Scan", icon: Radar, description: "Sweep · DHCP · mDNS/SSDP · WiFi · Channel Planner" },
  { path: "/devices", label: "Devices", icon: Server, description: "SNMP · TFTP · Syslog/Traps" },
  { path: "/topology", label: "Topology", icon: Waypoints, description: "Auto-map: path, neighbors & LAN hosts" },
  { path: "/tools", label: "IP Tools", icon: Calculator, description: "Subnetting, OUI, GeoIP, config diff & QR generator" },
  { path: "/terminal", label: "Terminal", icon: Terminal, description: "SSH / Telnet with an encrypted vault" },
  { path: "/inbox", label: "Remote checks", icon: Send, description: "Send a check to a remote worker, collect results" },
];

export const SETTINGS_ITEM: NavItem = {
  path: "/settings",
  label: "Settings",
  icon: Settings,
  description: "Preferences, data & updates",
};

/** Whether an entry counts as active on a path: "/" only on itself, others on themselves and below. */
export function navMatches(entryPath: string, path: string): boolean {
  if (entryPath === "/") return path === "/";
  return path === entryPath || path.startsWith(entryPath + "/");
}

/** The entry that names the page at `path`: the longest matching one, else Health Check. */
export function pageForPath(path: string): NavItem {
  let best: NavItem | undefined;
  for (const item of [...NAV_ITEMS, SETTINGS_ITEM]) {
    const hit = item.path === "/" ? path === "/" : path.startsWith(item.path);
    if (hit && (!best || item.path.length > best.path.length)) best = item;
  }
  return best ?? NAV_ITEMS[0];
}
