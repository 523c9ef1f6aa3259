/** Field-by-field checks of health records received from another copy of the program. */
import type { SpeedResult } from "../speed/result";
import type { HealthReport } from "./types";

type Check = (v: unknown) => boolean;
const isNum: Check = (v) => typeof v === "number" && Number.isFinite(v);
const numOrNull: Check = (v) => v === null || isNum(v);
const textOrNull: Check = (v) => v === null || typeof v === "string";
const bool: Check = (v) => typeof v === "boolean";
const family: Check = (v) => v === null || v === "ipv4" || v === "ipv6";

const boolOrNull: Check = (v) => v === null || typeof v === "boolean";

const REPORT_FIELDS: Record<Exclude<keyof HealthReport, "wireless">, Check> = {
  online: bool,
  latencyMs: numOrNull,
  publicAnchor: textOrNull,
  publicAnchorFamily: family,
  dnsOk: bool,
  dnsMs: numOrNull,
  interface: textOrNull,
  localIp: textOrNull,
  mac: textOrNull,
  gateway: textOrNull,
  gatewayMac: textOrNull,
  gatewayLatencyMs: numOrNull,
  wifiSsid: textOrNull,
  wifiRssi: numOrNull,
  wifiNoise: numOrNull,
  wifiChannel: textOrNull,
  wifiPhy: textOrNull,
  wifiRate: numOrNull,
  wifiSignalPct: numOrNull,
  wifiRssiEstimated: bool,
  linkSpeed: textOrNull,
  linkDuplex: textOrNull,
  linkStatus: textOrNull,
  inputErrors: numOrNull,
  outputErrors: numOrNull,
  collisions: numOrNull,
  pmtu: numOrNull,
  httpDnsMs: numOrNull,
  httpConnectMs: numOrNull,
  httpTlsMs: numOrNull,
  httpTtfbMs: numOrNull,
};

const SPEED_FIELDS: Record<keyof SpeedResult, Check> = {
  downMbps: numOrNull,
  upMbps: numOrNull,
  latencyMs: numOrNull,
  retransPct: numOrNull,
  server: textOrNull,
  serverCountry: textOrNull,
};

function pick<T>(value: unknown, fields: Record<string, Check>): T | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const source = value as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [key, check] of Object.entries(fields)) {
    if (!(key in source) || !check(source[key])) return null;
    out[key] = source[key];
  }
  return out as T;
}

/** A copy of the report with exactly its known fields, or null when any is missing or mistyped. */
export function parseHealthReport(value: unknown): HealthReport | null {
  const report = pick<HealthReport>(value, REPORT_FIELDS);
  if (!report) return null;
  // Older copies send no "wireless"; a value that is there must be right.
  const wireless = (value as Record<string, unknown>).wireless;
  if (wireless === undefined) return report;
  if (!boolOrNull(wireless)) return null;
  return { ...report, wireless: wireless as boolean | null };
}

export function parseSpeedResult(value: unknown): SpeedResult | null {
  return pick<SpeedResult>(value, SPEED_FIELDS);
}
