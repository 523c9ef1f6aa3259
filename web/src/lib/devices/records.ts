/**
 * Records of the device tools as the backend sends them (SNMP rows, TFTP transfer steps, syslog
 * messages), checked field by field: their texts come from other machines on the network.
 */

export interface SnmpRow {
  oid: string;
  name: string | null;
  type: string;
  value: string;
}

export type TransferDirection = "read" | "write";

export interface TransferEvent {
  filename: string;
  direction: TransferDirection;
  peer: string;
  bytes: number;
  status: string;
  error: string | null;
}

export interface SyslogMessage {
  facility: number | null;
  facilityName: string | null;
  severity: number | null;
  severityName: string | null;
  timestamp: string | null;
  host: string | null;
  message: string;
  raw: string;
}

/** A log entry: the event's fields, its id and its arrival time in milliseconds. */
export type LogEntry<T> = T & { id: string; ts: number };

type Fields = Record<string, unknown>;

const asFields = (raw: unknown): Fields | null =>
  typeof raw === "object" && raw !== null && !Array.isArray(raw) ? (raw as Fields) : null;
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const intIn = (v: unknown, max: number): number | null =>
  typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= max ? v : null;

export function parseSnmpRows(raw: unknown): SnmpRow[] {
  if (!Array.isArray(raw)) return [];
  const rows: SnmpRow[] = [];
  for (const entry of raw) {
    const r = asFields(entry);
    if (!r || typeof r.oid !== "string") continue;
    rows.push({
      oid: r.oid,
      name: textOrNull(r.name),
      type: typeof r.type === "string" ? r.type : "",
      value: typeof r.value === "string" ? r.value : r.value == null ? "" : String(r.value),
    });
  }
  return rows;
}

export function parseTransfer(raw: unknown): TransferEvent | null {
  const r = asFields(raw);
  if (!r || typeof r.filename !== "string" || typeof r.peer !== "string" || typeof r.status !== "string") return null;
  return {
    filename: r.filename,
    direction: r.direction === "read" ? "read" : "write",
    peer: r.peer,
    bytes: typeof r.bytes === "number" && Number.isFinite(r.bytes) && r.bytes >= 0 ? r.bytes : 0,
    status: r.status,
    error: textOrNull(r.error),
  };
}

export function parseSyslogMessage(raw: unknown): SyslogMessage | null {
  const r = asFields(raw);
  if (!r || typeof r.message !== "string") return null;
  return {
    facility: intIn(r.facility, 23),
    facilityName: textOrNull(r.facilityName),
    severity: intIn(r.severity, 7),
    severityName: textOrNull(r.severityName),
    timestamp: textOrNull(r.timestamp),
    host: textOrNull(r.host),
    message: r.message,
    raw: typeof r.raw === "string" ? r.raw : r.message,
  };
}
