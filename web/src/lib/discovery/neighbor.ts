/**
 * Switch-neighbour records as the capture reports them, checked field by field before the
 * interface keeps or shows them, and the small rules built on them (keys, wireless names,
 * the copy summary).
 */

import type { InterfaceInfo } from "../interfaces/types";

export type NeighborProtocol = "LLDP" | "CDP";

export interface Neighbor {
  protocol: NeighborProtocol;
  deviceId: string | null;
  portId: string | null;
  platform: string | null;
  software: string | null;
  vlan: number | null;
  capabilities: string[];
  mgmtAddress: string | null;
  portDescription: string | null;
  sourceMac: string;
  ttl: number | null;
}

/** Why a capture failed, and whether missing rights are the reason. */
export interface CaptureError {
  message: string;
  needsPrivilege: boolean;
}

// Longer texts than any switch sends are cut, so one odd frame cannot flood the page.
const MAX_TEXT = 512;
const MAX_CAPABILITIES = 32;

function text(value: unknown): string | null {
  if (typeof value !== "string") return null;
  return value.length > MAX_TEXT ? value.slice(0, MAX_TEXT) : value;
}

function whole(value: unknown, max: number): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= max ? value : null;
}

/** A received neighbour record, or null when it cannot be one (no protocol or source MAC). */
export function parseNeighbor(raw: unknown): Neighbor | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (r.protocol !== "LLDP" && r.protocol !== "CDP") return null;
  const sourceMac = text(r.sourceMac);
  if (sourceMac === null || sourceMac === "") return null;
  const capabilities = Array.isArray(r.capabilities)
    ? r.capabilities.filter((c): c is string => typeof c === "string").slice(0, MAX_CAPABILITIES).map((c) => c.slice(0, 64))
    : [];
  return {
    protocol: r.protocol,
    deviceId: text(r.deviceId),
    portId: text(r.portId),
    platform: text(r.platform),
    software: text(r.software),
    vlan: whole(r.vlan, 4095),
    capabilities,
    mgmtAddress: text(r.mgmtAddress),
    portDescription: text(r.portDescription),
    sourceMac,
    ttl: whole(r.ttl, 65535),
  };
}

/** A received error payload; a message that is not text is shown as text. */
export function parseCaptureError(raw: unknown): CaptureError {
  const p = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
  const message = typeof p.message === "string" ? p.message : String(p.message ?? raw ?? "");
  return { message, needsPrivilege: p.needsPrivilege === true };
}

/** Announcements of one switch port share a key; the same port over CDP and LLDP has two. */
export function neighborKey(n: Pick<Neighbor, "protocol" | "sourceMac" | "portId">): string {
  return `${n.protocol}:${n.sourceMac}:${n.portId ?? ""}`;
}

const WIRELESS_WORDS = ["wi-fi", "wifi", "wlan", "wireless", "airport"];

/** Whether an interface name looks like a Wi-Fi adapter. */
export function isWirelessName(name: string | null | undefined): boolean {
  if (!name) return false;
  const n = name.toLowerCase();
  if (WIRELESS_WORDS.some((w) => n.includes(w))) return true;
  if (n.startsWith("wl")) return true;
  return /^en0\b/.test(n);
}

/**
 * Whether an interface is wireless: the kernel's word from the interface list when it has one,
 * else what the name looks like.
 */
export function isWirelessInterface(name: string | null | undefined, list: readonly InterfaceInfo[]): boolean {
  const known = name ? list.find((i) => i.name === name)?.is_wireless : undefined;
  return typeof known === "boolean" ? known : isWirelessName(name);
}

/** The text a neighbour card copies: one "Label: value" line per known fact. */
export function neighborSummary(n: Neighbor): string {
  const lines = [`Switch: ${n.deviceId ?? "?"}`, `Port: ${n.portId ?? "?"}`];
  if (n.vlan !== null) lines.push(`VLAN: ${n.vlan}`);
  if (n.mgmtAddress) lines.push(`Mgmt IP: ${n.mgmtAddress}`);
  if (n.platform) lines.push(`Platform: ${n.platform}`);
  lines.push(`Protocol: ${n.protocol}`, `Source MAC: ${n.sourceMac}`);
  return lines.join("\n");
}
