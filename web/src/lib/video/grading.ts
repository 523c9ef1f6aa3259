/** The grading rules that turn a measurement into a status. */
import type { CheckStatus } from "./types";

const finite = (value: number | null | undefined): value is number => typeof value === "number" && Number.isFinite(value);

/** Good up to `good`, warn up to `warn`, else bad; skip when there is no number. */
export function gradeLower(value: number | null | undefined, good: number, warn: number): CheckStatus {
  if (!finite(value)) return "skip";
  return value <= good ? "good" : value <= warn ? "warn" : "bad";
}

/** Good from `good`, warn from `warn`, else bad; skip when there is no number. */
export function gradeHigher(value: number | null | undefined, good: number, warn: number): CheckStatus {
  if (!finite(value)) return "skip";
  return value >= good ? "good" : value >= warn ? "warn" : "bad";
}

export const gradeLatency = (ms: number | null | undefined) => gradeLower(ms, 150, 300);
export const gradeJitter = (ms: number | null | undefined) => gradeLower(ms, 30, 50);
export const gradeLoss = (pct: number | null | undefined) => gradeLower(pct, 1, 3);
export const gradeBandwidth = (mbps: number | null | undefined) => gradeHigher(mbps, 3.8, 1.2);
export const gradeBufferbloat = (ms: number | null | undefined) => gradeLower(ms, 30, 100);
export const gradeRssi = (dbm: number | null | undefined) => gradeHigher(dbm, -60, -70);
export const gradeSignalPct = (pct: number | null | undefined) => gradeHigher(pct, 70, 45);
export const gradeMtu = (bytes: number | null | undefined) => gradeHigher(bytes, 1492, 1400);
export const gradeMicPeak = (rms: number | null | undefined) => gradeHigher(rms, 0.02, 0.002);
export const gradeCores = (cores: number | null | undefined) => gradeHigher(cores, 4, 2);

/** A working camera: HD at a smooth frame rate is good, anything else warn. */
export function gradeCamera(height: number, fps: number): CheckStatus {
  return height >= 720 && fps >= 24 ? "good" : "warn";
}

export function gradeNat(nat: string): CheckStatus {
  switch (nat) {
    case "open":
    case "cone":
      return "good";
    case "restricted":
      return "warn";
    case "symmetric":
    case "blocked":
      return "bad";
    default:
      return "skip";
  }
}
