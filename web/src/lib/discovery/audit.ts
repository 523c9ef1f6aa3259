/**
 * The port audit log: switch ports the user labelled with their outlet or room, kept in local
 * storage (newest first) and exported as CSV.
 */
import { toCsv } from "../csv";
import { safeFileName } from "../export";
import { writeStorage } from "../storage";
import type { Neighbor, NeighborProtocol } from "./neighbor";

export const LOGGED_PORTS_KEY = "vorlinde_logged_ports";

export interface LoggedPort {
  id: string;
  location: string;
  timestamp: number;
  protocol: NeighborProtocol;
  deviceId: string | null;
  portId: string | null;
  vlan: number | null;
  sourceMac: string;
  mgmtAddress: string | null;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function newPortId(): string {
  const bytes = new Uint8Array(7);
  crypto.getRandomValues(bytes);
  return "port-" + Array.from(bytes, (b) => BASE36[b % 36]).join("");
}

export function loggedPortFrom(location: string, n: Neighbor, now: number = Date.now()): LoggedPort {
  return {
    id: newPortId(),
    location: location.trim(),
    timestamp: now,
    protocol: n.protocol,
    deviceId: n.deviceId,
    portId: n.portId,
    vlan: n.vlan,
    sourceMac: n.sourceMac,
    mgmtAddress: n.mgmtAddress,
  };
}

const optText = (v: unknown) => (typeof v === "string" ? v : null);

/** One stored entry, checked field by field; null when it cannot be shown. */
function parseEntry(raw: unknown): LoggedPort | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string" || typeof r.location !== "string") return null;
  if (typeof r.timestamp !== "number" || !Number.isFinite(r.timestamp)) return null;
  return {
    id: r.id,
    location: r.location,
    timestamp: r.timestamp,
    protocol: r.protocol === "CDP" ? "CDP" : "LLDP",
    deviceId: optText(r.deviceId),
    portId: optText(r.portId),
    vlan: typeof r.vlan === "number" && Number.isInteger(r.vlan) ? r.vlan : null,
    sourceMac: typeof r.sourceMac === "string" ? r.sourceMac : "",
    mgmtAddress: optText(r.mgmtAddress),
  };
}

/**
 * The log as stored now: missing or invalid content reads as empty. Null only when the storage
 * itself cannot be read (blocked), so a caller can keep what it has instead.
 */
export function readLoggedPorts(): LoggedPort[] | null {
  let text: string | null;
  try {
    text = window.localStorage.getItem(LOGGED_PORTS_KEY);
  } catch {
    return null;
  }
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(parseEntry).filter((e): e is LoggedPort => e !== null);
  } catch {
    return [];
  }
}

/** Writes the log; answers false when the storage refused it. */
export function writeLoggedPorts(list: readonly LoggedPort[]): boolean {
  return writeStorage(LOGGED_PORTS_KEY, JSON.stringify(list));
}

export function removeLoggedPorts(): void {
  try {
    window.localStorage.removeItem(LOGGED_PORTS_KEY);
  } catch {
    // a blocked storage holds nothing to remove
  }
}

export const AUDIT_CSV_HEADER = [
  "Location",
  "Timestamp",
  "Protocol",
  "Switch Name",
  "Port ID",
  "VLAN",
  "MAC Address",
  "Management IP",
] as const;

/** The log as CSV, in log order (newest first); times in the user's locale. */
export function auditCsv(list: readonly LoggedPort[], locale?: string): string {
  const rows = list.map((e) => [
    e.location,
    new Date(e.timestamp).toLocaleString(locale),
    e.protocol,
    e.deviceId,
    e.portId,
    e.vlan,
    e.sourceMac,
    e.mgmtAddress,
  ]);
  return toCsv(AUDIT_CSV_HEADER, rows);
}

export function auditFileName(date: Date = new Date(), locale?: string): string {
  return `switch-port-audit-${safeFileName(date.toLocaleDateString(locale, { dateStyle: "short" }))}.csv`;
}

export const AUDIT_CSV_TYPE = "text/csv;charset=utf-8";
