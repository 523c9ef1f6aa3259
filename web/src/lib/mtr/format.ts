/** Pure helpers of the path trace views: hop validation, listing lines, CSV and the round series. */
import { toCsv } from "../csv";
import { safeFileName } from "../export";
import type { MtrHop, RoundPoint } from "./types";

/** A finite number, else null. */
export function finiteOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function count(value: unknown): number {
  const n = finiteOrNull(value);
  return n === null || n < 0 ? 0 : Math.floor(n);
}

/**
 * A hop from data this page did not produce itself (a stored or received trace): every field
 * checked, wrong types replaced by "no value". Null when it is not a hop at all.
 */
export function sanitizeHop(raw: unknown): MtrHop | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const ttl = finiteOrNull(r.ttl);
  if (ttl === null) return null;
  return {
    ttl,
    hosts: Array.isArray(r.hosts) ? r.hosts.filter((h): h is string => typeof h === "string") : [],
    sent: count(r.sent),
    recv: count(r.recv),
    lossPct: finiteOrNull(r.lossPct),
    lastMs: finiteOrNull(r.lastMs),
    avgMs: finiteOrNull(r.avgMs),
    bestMs: finiteOrNull(r.bestMs),
    worstMs: finiteOrNull(r.worstMs),
    stddevMs: finiteOrNull(r.stddevMs),
    jitterMs: finiteOrNull(r.jitterMs),
    ...(r.unreachable === true ? { unreachable: true } : {}),
  };
}

export function sanitizeHops(raw: unknown): MtrHop[] {
  if (!Array.isArray(raw)) return [];
  return raw.map(sanitizeHop).filter((h): h is MtrHop => h !== null);
}

/**
 * The destination point of one round: the deepest hop that has ever answered counts as answered
 * in this round when its reply count grew since the previous snapshot.
 */
export function roundPoint(previous: readonly MtrHop[], update: { round: number; hops: readonly MtrHop[] }): RoundPoint {
  let deepest: MtrHop | undefined;
  for (let i = update.hops.length - 1; i >= 0; i--) {
    if (update.hops[i].recv > 0) {
      deepest = update.hops[i];
      break;
    }
  }
  if (!deepest) return { round: update.round, dest: null, loss: 0 };
  const before = previous.find((h) => h.ttl === deepest.ttl)?.recv ?? 0;
  if (deepest.recv > before) return { round: update.round, dest: finiteOrNull(deepest.lastMs), loss: 0 };
  return { round: update.round, dest: null, loss: 100 };
}

/** The hops a listing shows: a hop with neither a responder nor a reply is left out. */
export function listedHops(hops: readonly MtrHop[]): MtrHop[] {
  return hops.filter((h) => h.hosts.length > 0 || h.recv > 0);
}

const fixed1 = (v: number | null) => (v === null ? null : v.toFixed(1));

/** One fixed-width line of the hop listing. */
export function hopLine(hop: MtrHop): string {
  const host = (hop.hosts[0] ?? "???").padEnd(40);
  const loss = (fixed1(hop.lossPct) ?? "-").padStart(5) + "%";
  const counts = `${hop.sent}/${hop.recv}`.padStart(5);
  const last = fixed1(hop.lastMs);
  const avg = fixed1(hop.avgMs);
  const lastText = (last === null ? "Last:     -" : `Last: ${last}ms`).padEnd(16);
  const avgText = avg === null ? "Avg:     -" : `Avg: ${avg}ms`;
  return `${String(hop.ttl).padStart(2)}. ${host} ${loss}  ${counts}  ${lastText}  ${avgText}`;
}

export type HopTone = "lost" | "warn" | "normal";

/** How a listed hop is drawn: muted without replies, in the warning colour from 10 % loss. */
export function hopTone(hop: MtrHop): HopTone {
  if (hop.recv === 0) return "lost";
  const loss = hop.lossPct ?? 0;
  return loss >= 10 && loss < 100 ? "warn" : "normal";
}

/** Every hop timed out: there are hops, and each lost exactly all its probes (an unreachable end is no time-out). */
export function allHopsTimedOut(hops: readonly MtrHop[]): boolean {
  return hops.length > 0 && hops.every((h) => h.lossPct === 100 && !h.unreachable);
}

export const HOP_CSV_HEADER = [
  "ttl",
  "host",
  "loss_pct",
  "sent",
  "recv",
  "last_ms",
  "avg_ms",
  "best_ms",
  "worst_ms",
  "stddev_ms",
  "jitter_ms",
] as const;

const fixed2 = (v: number | null) => (v === null ? "" : v.toFixed(2));

export function hopsCsv(hops: readonly MtrHop[]): string {
  const rows = hops.map((h) => [
    h.ttl,
    h.hosts[0] ?? "*",
    h.lossPct === null ? "" : h.lossPct.toFixed(1),
    h.sent,
    h.recv,
    fixed2(h.lastMs),
    fixed2(h.avgMs),
    fixed2(h.bestMs),
    fixed2(h.worstMs),
    fixed2(h.stddevMs),
    fixed2(h.jitterMs),
  ]);
  return toCsv(HOP_CSV_HEADER, rows);
}

export function hopsCsvFileName(target: string): string {
  return `mtr-${safeFileName(target)}.csv`;
}
