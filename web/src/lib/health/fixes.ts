/**
 * The fix catalogue: which remedies answer which finding, on which platform, and the device
 * scripts that run on a saved switch or router through the terminal.
 */
import { deriveFindings } from "./engine";
import { isWireless } from "./format";
import type { SpeedResult } from "../speed/result";
import type { AutomationScript, ScriptStep } from "../terminal/scripts";
import type { FindingKey, HealthFinding, HealthReport } from "./types";

export type Platform = "windows" | "macos" | "linux" | "unknown";

/** The platform the interface runs on, from the browser's user-agent and platform texts. */
export function detectPlatform(
  userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent,
  platform: string = typeof navigator === "undefined" ? "" : (navigator.platform ?? ""),
): Platform {
  const text = `${userAgent} ${platform}`.toLowerCase();
  if (text.includes("win")) return "windows";
  if (text.includes("mac") || text.includes("darwin")) return "macos";
  if (text.includes("linux") || text.includes("x11")) return "linux";
  return "unknown";
}

/** The interface name used when a report has none. */
export function defaultInterfaceName(platform: Platform): string {
  if (platform === "windows") return "Wi-Fi";
  if (platform === "linux") return "eth0";
  return "en0";
}

export type FixRisk = "low" | "medium" | "high";

export interface FixDefinition {
  id: string;
  finding: FindingKey;
  target: "local" | "device";
  kind: "applicable" | "advisory";
  risk: FixRisk;
  title: string;
  description: string;
  caution?: string;
  advice?: string;
  preview?: { display: string; elevated: boolean };
  params?: { interface: string; mtu?: number; resolvers?: string[] };
  device?: { scriptId: string; scriptName: string; needsPort: boolean; steps: ScriptStep[] };
}

export interface FixGroup {
  finding: HealthFinding;
  fixes: FixDefinition[];
}

/** The argument `apply_fix` takes. */
export interface FixRequest {
  fixId: string;
  interface: string | null;
  mtu: number | null;
  resolvers: string[] | null;
}

/** What `apply_fix` answers. */
export interface FixResult {
  fixId: string;
  success: boolean;
  exitCode: number | null;
  stdout: string;
  stderr: string;
}

export const PUBLIC_RESOLVERS = ["1.1.1.1", "8.8.8.8"];
const PERSISTENT = "Changes a persistent system network setting.";
const DROPS = "Briefly drops your network connection.";

type PreviewTable = Record<Platform, string>;

function previews(iface: string, mtu: number | null, wireless: boolean): Record<string, PreviewTable> {
  const mac = {
    "flush-dns": "dscacheutil -flushcache; sudo killall -HUP mDNSResponder",
    "set-dns-resolver": `networksetup -setdnsservers "<service>" 1.1.1.1 8.8.8.8`,
    "renew-dhcp": `ipconfig set ${iface} DHCP`,
    "reset-interface": `ifconfig ${iface} down && ifconfig ${iface} up`,
    "set-mtu": `networksetup -setMTU ${iface} ${mtu}`,
  };
  const table: Record<string, PreviewTable> = {};
  const add = (id: keyof typeof mac, windows: string, linux: string) => {
    table[id] = { windows, macos: mac[id], linux, unknown: mac[id] };
  };
  add("flush-dns", "ipconfig /flushdns", "resolvectl flush-caches");
  // On Linux a setting meant to last goes into the NetworkManager profile of the interface;
  // where NetworkManager does not manage it, the link itself is changed until it is reset.
  const profile = `nmcli connection modify "<connection of ${iface}>"`;
  const reapply = `nmcli device reapply ${iface}`;
  add(
    "set-dns-resolver",
    `netsh interface ipv4 set dns name="${iface}" static 1.1.1.1`,
    `${profile} ipv4.dns 1.1.1.1,8.8.8.8 ipv4.ignore-auto-dns yes && ${reapply} || resolvectl dns ${iface} 1.1.1.1 8.8.8.8`,
  );
  // On Linux the lease is renewed through whichever network service manages the interface.
  add("renew-dhcp", "ipconfig /release && ipconfig /renew", `nmcli device connect ${iface} || networkctl renew ${iface}`);
  add(
    "reset-interface",
    `netsh interface set interface name="${iface}" admin=disabled & netsh interface set interface name="${iface}" admin=enabled`,
    `ip link set ${iface} down && ip link set ${iface} up`,
  );
  add(
    "set-mtu",
    `netsh interface ipv4 set subinterface "${iface}" mtu=${mtu} store=persistent`,
    `${profile} ${wireless ? "802-11-wireless" : "802-3-ethernet"}.mtu ${mtu} && ${reapply} || ip link set ${iface} mtu ${mtu}`,
  );
  return table;
}

function localFix(
  id: string,
  finding: FindingKey,
  risk: FixRisk,
  title: string,
  description: string,
  caution: string | undefined,
  ctx: { platform: Platform; iface: string; mtu: number | null; wireless: boolean },
  params?: FixDefinition["params"],
): FixDefinition {
  const display = previews(ctx.iface, ctx.mtu, ctx.wireless)[id][ctx.platform];
  // The DNS cache is flushed as the user on Windows and Linux; only the macOS command needs sudo.
  const elevated = id === "flush-dns" ? ctx.platform === "macos" || ctx.platform === "unknown" : true;
  const fix: FixDefinition = {
    id,
    finding,
    target: "local",
    kind: "applicable",
    risk,
    title,
    description,
    preview: { display, elevated },
  };
  if (caution) fix.caution = caution;
  if (params) fix.params = params;
  return fix;
}

const ADVISORIES: Partial<Record<FindingKey, { title: string; description: string; advice: string }>> = {
  "weak-wifi": {
    title: "Improve the WiFi signal",
    description: "A weak RSSI causes frame loss and rate throttling — there's no software fix.",
    advice: "Move closer to the access point, switch to a wired connection, or pick a less congested 5/6 GHz channel.",
  },
  "half-duplex": {
    title: "Resolve the duplex mismatch",
    description:
      "A half-duplex link causes collisions under load. Forcing duplex varies by NIC/switch and is too risky to auto-apply.",
    advice:
      "Force full-duplex on the adapter and confirm the switch port isn't pinned to half-duplex; inspect the patch cable.",
  },
  "link-errors": {
    title: "Clear physical-layer errors",
    description: "Input/output errors or collisions point to a bad cable, interference, or a faulty transceiver.",
    advice: "Replace the patch cable to the wall jack/switch if restarting the port doesn't clear the errors.",
  },
  "high-latency": {
    title: "Locate the latency source",
    description: "High latency is upstream of a local config change — find where it starts before acting.",
    advice: "Run a Path Analysis (MTR) trace to 1.1.1.1 to find the first hop where latency spikes.",
  },
  "high-ttfb": {
    title: "Investigate slow server response",
    description: "A high TTFB with low DNS/connect times is server- or CDN-side, not a local fault.",
    advice: "Compare TTFB to other endpoints, and check CDN cache status (e.g. CF-Cache-Status) for the target.",
  },
  "high-retransmits": {
    title: "Reduce packet loss",
    description: "TCP retransmissions indicate loss on the physical link, forcing re-sends and cutting throughput.",
    advice: "Swap the Ethernet cable and check switch-port error counters if restarting the port doesn't help.",
  },
};

function advisory(finding: FindingKey): FixDefinition {
  const a = ADVISORIES[finding]!;
  return { id: "advisory", finding, target: "local", kind: "advisory", risk: "low", ...a };
}

function restartSwitchPort(finding: FindingKey): FixDefinition {
  return {
    id: "restart-switch-port",
    finding,
    target: "device",
    kind: "applicable",
    risk: "high",
    title: "Restart the switch port",
    description: "Bounces the switch interface (shutdown / no shutdown) to clear error counters and re-sync the link.",
    caution: "Runs configuration commands on a live network device, and briefly drops that port.",
    device: {
      scriptId: "remediation-restart-switch-port",
      scriptName: "Remediation: Restart switch port",
      needsPort: true,
      steps: [
        { id: "pr1", type: "expect", value: "[>#]$", send: "enable" },
        { id: "pr2", type: "expect", value: "[#]$", send: "configure terminal" },
        { id: "pr3", type: "expect", value: "[(]config[)]#$", send: "interface {{port}}" },
        { id: "pr4", type: "expect", value: "[(]config-if[)]#$", send: "shutdown" },
        { id: "pr5", type: "delay", value: "1000", send: "no shutdown" },
        { id: "pr6", type: "expect", value: "[(]config-if[)]#$", send: "end" },
      ],
    },
  };
}

function clearArpCache(finding: FindingKey): FixDefinition {
  return {
    id: "clear-arp-cache",
    finding,
    target: "device",
    kind: "applicable",
    risk: "medium",
    title: "Clear the device ARP cache",
    description: "Flushes the switch/router dynamic ARP entries to clear stale IP↔MAC mappings.",
    caution: "Runs a command on a live network device.",
    device: {
      scriptId: "remediation-clear-arp-cache",
      scriptName: "Remediation: Clear ARP cache",
      needsPort: false,
      steps: [
        { id: "ca1", type: "expect", value: "[>#]$", send: "enable" },
        { id: "ca2", type: "expect", value: "[#]$", send: "clear arp-cache" },
      ],
    },
  };
}

/** The remedies of one finding, in catalogue order. */
export function fixesForFinding(finding: FindingKey, report: HealthReport, platform: Platform): FixDefinition[] {
  const iface = report.interface ? report.interface : defaultInterfaceName(platform);
  const ctx = { platform, iface, mtu: report.pmtu, wireless: isWireless(report) };
  switch (finding) {
    case "dns-fail":
      return [
        localFix(
          "flush-dns",
          finding,
          "low",
          "Flush the DNS resolver cache",
          "Clears stale or corrupted DNS records held by the OS resolver — the most common, lowest-risk remedy for name-resolution failures.",
          undefined,
          ctx,
        ),
        localFix(
          "set-dns-resolver",
          finding,
          "medium",
          "Switch to a public DNS resolver",
          "If flushing the cache doesn't help, pointing the adapter at a public resolver (Cloudflare 1.1.1.1 / Google 8.8.8.8) bypasses a failing ISP resolver.",
          PERSISTENT,
          ctx,
          { interface: iface, resolvers: [...PUBLIC_RESOLVERS] },
        ),
      ];
    case "offline":
      return [
        localFix(
          "renew-dhcp",
          finding,
          "medium",
          "Renew the DHCP lease",
          "Releases and re-requests an address from the DHCP server.",
          DROPS,
          ctx,
          { interface: iface },
        ),
        localFix(
          "reset-interface",
          finding,
          "medium",
          "Reset the network interface",
          "Cycles the adapter down and up to clear a wedged link.",
          DROPS,
          ctx,
          { interface: iface },
        ),
      ];
    case "restricted-mtu":
      return [
        localFix(
          "set-mtu",
          finding,
          "medium",
          `Clamp the interface MTU to ${report.pmtu}`,
          "Matches the adapter MTU to the discovered path MTU so packets aren't fragmented along a tunnelled egress.",
          PERSISTENT,
          ctx,
          { interface: iface, mtu: report.pmtu ?? undefined },
        ),
      ];
    case "link-errors":
      return [restartSwitchPort(finding), clearArpCache(finding), advisory(finding)];
    case "high-latency":
      return [clearArpCache(finding), advisory(finding)];
    case "high-retransmits":
      return [restartSwitchPort(finding), advisory(finding)];
    default:
      return [advisory(finding)];
  }
}

/** One group per finding of the run; none when the run failed or has no report. */
export function fixesForFindings(
  report: HealthReport | null,
  error: string | null,
  speed: Pick<SpeedResult, "retransPct"> | null | undefined,
  platform: Platform = detectPlatform(),
): FixGroup[] {
  if (error || !report) return [];
  return deriveFindings(report, speed).map((f) => ({ finding: f, fixes: fixesForFinding(f.key, report, platform) }));
}

export function hasApplicableFix(group: FixGroup | undefined): boolean {
  return !!group && group.fixes.some((f) => f.kind === "applicable");
}

/** The request `apply_fix` receives for a local fix. */
export function fixRequest(fix: FixDefinition): FixRequest {
  return {
    fixId: fix.id,
    interface: fix.params?.interface ?? null,
    mtu: fix.params?.mtu ?? null,
    resolvers: fix.params?.resolvers ?? null,
  };
}

export function buildDeviceScript(fix: FixDefinition, port: string): AutomationScript {
  if (!fix.device) throw new Error("buildDeviceScript called on a non-device fix");
  const { scriptId, scriptName, needsPort, steps } = fix.device;
  return {
    id: scriptId,
    name: needsPort ? `${scriptName} (${port})` : scriptName,
    description: fix.description,
    steps: steps.map((s) => ({ ...s, send: s.send.split("{{port}}").join(port) })),
  };
}

const PORT_NAME = /^[A-Za-z0-9 /._:-]*$/;

/** Why a switch-port name is refused, or null when it is acceptable. */
export function validatePortName(text: string): string | null {
  const name = text.trim();
  if (name === "") return "Enter the interface/port (e.g. GigabitEthernet0/1).";
  if (name.length > 64) return "Port name is too long.";
  if (!PORT_NAME.test(name)) return "Port name contains unsupported characters.";
  return null;
}
