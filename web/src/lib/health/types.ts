/** The records of the health check as the interface reads them. */

/** What `health_check` answers: every key is always present; a missing fact is null. */
export interface HealthReport {
  online: boolean;
  latencyMs: number | null;
  publicAnchor: string | null;
  publicAnchorFamily: "ipv4" | "ipv6" | null;
  dnsOk: boolean;
  dnsMs: number | null;
  interface: string | null;
  /**
   * Whether the kernel drives the interface as a wireless one; null when unknown. Reports from
   * older copies lack it.
   */
  wireless?: boolean | null;
  localIp: string | null;
  mac: string | null;
  gateway: string | null;
  gatewayMac: string | null;
  gatewayLatencyMs: number | null;
  wifiSsid: string | null;
  wifiRssi: number | null;
  wifiNoise: number | null;
  wifiChannel: string | null;
  wifiPhy: string | null;
  wifiRate: number | null;
  wifiSignalPct: number | null;
  wifiRssiEstimated: boolean;
  linkSpeed: string | null;
  linkDuplex: string | null;
  linkStatus: string | null;
  inputErrors: number | null;
  outputErrors: number | null;
  collisions: number | null;
  pmtu: number | null;
  httpDnsMs: number | null;
  httpConnectMs: number | null;
  httpTlsMs: number | null;
  httpTtfbMs: number | null;
}

export type FindingKey =
  | "offline"
  | "high-latency"
  | "dns-fail"
  | "weak-wifi"
  | "half-duplex"
  | "link-errors"
  | "restricted-mtu"
  | "high-ttfb"
  | "high-retransmits";

export type Severity = "critical" | "warning" | "info";

export interface HealthFinding {
  key: FindingKey;
  severity: Severity;
  /** English text: used by the Markdown report and the remote-check worker. */
  label: string;
}

export interface HealthBaseline {
  report: HealthReport;
  capturedAt: number;
}

export type Direction = "better" | "worse" | "neutral";

export interface BaselineDelta {
  key: keyof HealthReport;
  label: string;
  before: string;
  after: string;
  changed: boolean;
  direction: Direction;
}

export type LatencyTone = "good" | "warn" | "bad";
