/** Small rules of the Devices page: ports, OID lists, sizes, severities and the quick picks. */
import type { SyslogMessage } from "./records";

export type SnmpMode = "get" | "walk";

export const SNMP_QUICK_PICKS: ReadonlyArray<{ label: string; oid: string; mode: SnmpMode }> = [
  { label: "System", oid: "1.3.6.1.2.1.1", mode: "walk" },
  { label: "Interfaces", oid: "1.3.6.1.2.1.2.2.1", mode: "walk" },
  { label: "sysDescr", oid: "1.3.6.1.2.1.1.1.0", mode: "get" },
  { label: "sysName", oid: "1.3.6.1.2.1.1.5.0", mode: "get" },
  { label: "sysUpTime", oid: "1.3.6.1.2.1.1.3.0", mode: "get" },
];

export const SYSLOG_FILTERS: ReadonlyArray<{ key: string; limit: number }> = [
  { key: "devices.syslog.filterAll", limit: 7 },
  { key: "devices.syslog.filterNotice", limit: 5 },
  { key: "devices.syslog.filterWarning", limit: 4 },
  { key: "devices.syslog.filterErrors", limit: 3 },
];

/** The port typed in a field: the decimal number it starts with, when it is 1 to 65535. */
export function parsePortText(text: string): number | null {
  const port = Number.parseInt(text, 10);
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null;
}

/** The OIDs of a comma-separated list, blank pieces dropped. */
export function splitOids(text: string): string[] {
  return text
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export type SeverityTone = "muted" | "destructive" | "warning" | "info";

export function severityTone(severity: number | null): SeverityTone {
  if (severity === null) return "muted";
  if (severity <= 3) return "destructive";
  if (severity === 4) return "warning";
  if (severity === 5) return "info";
  return "muted";
}

/** Messages at or above the chosen importance; a message without severity always passes. */
export function filterMessages<T extends Pick<SyslogMessage, "severity">>(messages: readonly T[], limit: number): T[] {
  return messages.filter((m) => m.severity === null || m.severity <= limit);
}
