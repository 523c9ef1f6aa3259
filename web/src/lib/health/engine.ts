/**
 * The health check's rules: findings, the overall verdict, the latency tone and the comparison
 * of a run with the saved known-good baseline. Pure functions; the store runs the check.
 */
import type {
  BaselineDelta,
  Direction,
  FindingKey,
  HealthBaseline,
  HealthFinding,
  HealthReport,
  LatencyTone,
  Severity,
} from "./types";
import type { SpeedResult } from "../speed/result";

export const GOOD_LATENCY_MS = 60;
export const HIGH_LATENCY_MS = 150;
export const WEAK_WIFI_RSSI_DBM = -70;
export const SLOW_TTFB_MS = 500;
export const HIGH_RETRANS_PCT = 2;
export const MIN_SCAN_MS = 2200;
export const DEFAULT_PUBLIC_ANCHOR = "1.1.1.1";

export const BASELINE_KEY = "vorlinde_health_baseline";
export const INCOMPLETE_LABEL = "Health check did not complete";

export const FINDING_LABELS: Record<FindingKey, string> = {
  offline: "No internet connectivity",
  "high-latency": "High latency to the internet",
  "dns-fail": "DNS resolution is failing",
  "weak-wifi": "Weak WiFi signal",
  "half-duplex": "Half-duplex link mismatch",
  "link-errors": "Physical-layer link errors",
  "restricted-mtu": "Restricted path MTU",
  "high-ttfb": "Slow HTTP response (TTFB)",
  "high-retransmits": "High TCP retransmissions",
};

const finding = (key: FindingKey, severity: Severity): HealthFinding => ({ key, severity, label: FINDING_LABELS[key] });
const nonEmpty = (text: string | null | undefined): text is string => typeof text === "string" && text.length > 0;

/** The findings of a report, in rule order. Only the fix dialog passes a speed result. */
export function deriveFindings(report: HealthReport, speed?: Pick<SpeedResult, "retransPct"> | null): HealthFinding[] {
  const out: HealthFinding[] = [];
  if (!report.online) out.push(finding("offline", "critical"));
  else if (report.latencyMs != null && report.latencyMs > HIGH_LATENCY_MS) out.push(finding("high-latency", "warning"));
  if (!report.dnsOk) out.push(finding("dns-fail", "critical"));
  if (nonEmpty(report.wifiSsid) && report.wifiRssi != null && report.wifiRssi < WEAK_WIFI_RSSI_DBM)
    out.push(finding("weak-wifi", "warning"));
  if (nonEmpty(report.linkDuplex) && report.linkDuplex.toLowerCase().includes("half"))
    out.push(finding("half-duplex", "critical"));
  if ((report.inputErrors ?? 0) > 0 || (report.outputErrors ?? 0) > 0 || (report.collisions ?? 0) > 0)
    out.push(finding("link-errors", "warning"));
  if (report.pmtu != null && report.pmtu < 1500) out.push(finding("restricted-mtu", "info"));
  if (report.httpTtfbMs != null && report.httpTtfbMs > SLOW_TTFB_MS) out.push(finding("high-ttfb", "warning"));
  if (speed && speed.retransPct != null && speed.retransPct > HIGH_RETRANS_PCT)
    out.push(finding("high-retransmits", "warning"));
  return out;
}

/** English labels of a report's findings (no speed result); a missing report did not complete. */
export function findingLabels(report: HealthReport | null | undefined): string[] {
  if (!report) return [INCOMPLETE_LABEL];
  return deriveFindings(report).map((f) => f.label);
}

/** The verdict looks at connectivity, DNS and latency only. */
export function isHealthy(report: HealthReport | null | undefined): boolean {
  if (!report) return false;
  return report.online && report.dnsOk && (report.latencyMs == null || report.latencyMs <= HIGH_LATENCY_MS);
}

export function latencyTone(latencyMs: number | null | undefined, online: boolean): LatencyTone {
  if (!online || latencyMs == null) return "bad";
  if (latencyMs <= GOOD_LATENCY_MS) return "good";
  if (latencyMs <= HIGH_LATENCY_MS) return "warn";
  return "bad";
}

type BaselineRow =
  | { field: keyof HealthReport; label: string; kind: "bool"; yes: string; no: string }
  | { field: keyof HealthReport; label: string; kind: "number"; suffix: string; higher: Direction }
  | { field: keyof HealthReport; label: string; kind: "text" };

const num = (field: keyof HealthReport, label: string, suffix: string, higher: Direction): BaselineRow => ({
  field,
  label,
  kind: "number",
  suffix,
  higher,
});
const text = (field: keyof HealthReport, label: string): BaselineRow => ({ field, label, kind: "text" });

/** The report fields a baseline comparison covers, in display order. */
export const BASELINE_FIELDS: readonly BaselineRow[] = [
  { field: "online", label: "Connectivity", kind: "bool", yes: "Online", no: "Offline" },
  num("latencyMs", "Internet latency", " ms", "worse"),
  { field: "dnsOk", label: "DNS resolution", kind: "bool", yes: "OK", no: "Failing" },
  num("dnsMs", "DNS time", " ms", "worse"),
  text("gateway", "Gateway"),
  num("gatewayLatencyMs", "Gateway latency", " ms", "worse"),
  text("interface", "Interface"),
  text("localIp", "Local IP"),
  num("pmtu", "Path MTU", " B", "better"),
  num("wifiRssi", "WiFi RSSI", " dBm", "neutral"),
  num("wifiSignalPct", "WiFi signal", "%", "better"),
  text("linkSpeed", "Link speed"),
  text("linkDuplex", "Duplex"),
  num("inputErrors", "Input errors", "", "worse"),
  num("outputErrors", "Output errors", "", "worse"),
  num("httpConnectMs", "HTTP connect", " ms", "worse"),
  num("httpTlsMs", "TLS handshake", " ms", "worse"),
  num("httpTtfbMs", "HTTP TTFB", " ms", "worse"),
];

const DASH = "—";

/** An integer as it stands, anything else to one decimal. */
export function oneDecimal(value: number): string {
  return Number.isInteger(value) ? String(value) : String(Math.round(value * 10) / 10);
}

function compareRow(row: BaselineRow, before: unknown, after: unknown): BaselineDelta {
  const b = before ?? null;
  const a = after ?? null;
  const bothPresent = b !== null && a !== null;
  const changed = b !== a;
  let show: (v: unknown) => string;
  let direction: Direction = "neutral";
  if (row.kind === "number") {
    show = (v) => (typeof v === "number" ? oneDecimal(v) + row.suffix : DASH);
    if (changed && bothPresent && row.higher !== "neutral" && typeof a === "number" && typeof b === "number") {
      const increased = a > b;
      direction = (row.higher === "worse") === increased ? "worse" : "better";
    }
  } else if (row.kind === "bool") {
    show = (v) => (v === null ? DASH : v ? row.yes : row.no);
    if (changed && bothPresent) direction = a === true ? "better" : "worse";
  } else {
    show = (v) => (typeof v === "string" && v !== "" ? v : DASH);
  }
  return { key: row.field, label: row.label, before: show(b), after: show(a), changed, direction };
}

export function compareToBaseline(baseline: HealthReport, current: HealthReport): BaselineDelta[] {
  return BASELINE_FIELDS.map((row) => compareRow(row, baseline[row.field], current[row.field]));
}

export function changedFields(rows: readonly BaselineDelta[]): BaselineDelta[] {
  return rows.filter((r) => r.changed);
}

/** A stored baseline is taken only when it is an object with a report and a numeric capture time. */
export function parseBaseline(stored: string | null): HealthBaseline | null {
  if (stored == null) return null;
  try {
    const value: unknown = JSON.parse(stored);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
    const { report, capturedAt } = value as Record<string, unknown>;
    if (report == null || typeof report !== "object" || typeof capturedAt !== "number") return null;
    return { report: report as HealthReport, capturedAt };
  } catch {
    return null;
  }
}

/** The sample result the browser preview shows in place of a real check. */
export const PREVIEW_REPORT: HealthReport = {
  online: true,
  latencyMs: 18,
  publicAnchor: "1.1.1.1",
  publicAnchorFamily: "ipv4",
  dnsOk: true,
  dnsMs: 12,
  interface: "wlp2s0",
  wireless: true,
  localIp: "192.168.1.42",
  mac: "a4:5e:60:12:34:56",
  gateway: "192.168.1.1",
  gatewayMac: "00:11:22:33:44:55",
  gatewayLatencyMs: 3,
  wifiSsid: "Office-WiFi",
  wifiRssi: -45,
  wifiNoise: -92,
  wifiChannel: "36 (5GHz, 80MHz)",
  wifiPhy: "802.11ax",
  wifiRate: 866.5,
  wifiSignalPct: null,
  wifiRssiEstimated: false,
  linkSpeed: "1 Gbps",
  linkDuplex: "Full",
  linkStatus: "Up",
  inputErrors: 0,
  outputErrors: 0,
  collisions: 0,
  pmtu: 1500,
  httpDnsMs: 4.5,
  httpConnectMs: 8.2,
  httpTlsMs: 14.1,
  httpTtfbMs: 28.5,
};
