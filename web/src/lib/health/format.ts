/** Display forms shared by the health screens and reports. */

import { isWirelessName } from "../discovery/neighbor";

export const DASH = "—";

/** Whole milliseconds, or "—". */
export function formatMs(ms: number | null | undefined): string {
  return ms == null ? DASH : `${Math.round(ms)} ms`;
}

/** One decimal + " ms", or "—". */
export function formatMs1(ms: number | null | undefined): string {
  return ms == null ? DASH : `${ms.toFixed(1)} ms`;
}

/** No decimals from 100 on, one decimal below. */
export function rateNumber(mbps: number): string {
  return mbps >= 100 ? mbps.toFixed(0) : mbps.toFixed(1);
}

export function formatRate(mbps: number | null | undefined): string {
  return mbps == null ? DASH : `${rateNumber(mbps)} Mbps`;
}

/** Time left to `target` as minutes:seconds, never below 0:00. */
export function countdown(target: number, now: number): string {
  const left = Math.max(0, Math.ceil((target - now) / 1000));
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, "0")}`;
}

/** A date in the system's locale (medium date, short time); ISO-8601 when that fails. */
export function formatStamp(at: Date | number): string {
  const date = typeof at === "number" ? new Date(at) : at;
  try {
    return new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(date);
  } catch {
    try {
      return date.toISOString();
    } catch {
      return String(at);
    }
  }
}

/** A text made safe for one Markdown table cell. */
export function tableCell(text: string): string {
  return text.replace(/\\/g, "\\\\").replace(/\|/g, "\\|").replace(/[\r\n]+/g, " ");
}

/**
 * True when the report is of a wireless link: an SSID, else what the kernel says of the
 * interface. Only a report that does not carry the kernel's word (from an older copy) falls
 * back to what the name looks like.
 */
export function isWireless(report: { wifiSsid: string | null; interface: string | null; wireless?: boolean | null }): boolean {
  if (report.wifiSsid) return true;
  if (typeof report.wireless === "boolean") return report.wireless;
  return isWirelessName(report.interface);
}
