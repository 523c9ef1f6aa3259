/** The speed result and the checks that turn the measurement library's reports into it. */
import { isFiniteNumber } from "./format";

export interface SpeedResult {
  downMbps: number | null;
  upMbps: number | null;
  latencyMs: number | null;
  retransPct: number | null;
  server: string | null;
  serverCountry: string | null;
}

/** Where a test stands: finding a server, measuring each way, or finished. */
export type SpeedPhase = "idle" | "discovering" | "download" | "upload" | "done";

export const EMPTY_SPEED_RESULT: SpeedResult = {
  downMbps: null,
  upMbps: null,
  latencyMs: null,
  retransPct: null,
  server: null,
  serverCountry: null,
};

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

const text = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value.trim() : null);
const num = (value: unknown): number | null => (isFiniteNumber(value) ? value : null);

/** The chosen server of the locate service: where it stands ("city, country"), else its machine name. */
export function serverFacts(server: unknown): Pick<SpeedResult, "server" | "serverCountry"> {
  const s = record(server);
  const location = record(s?.location);
  const city = text(location?.city);
  const country = text(location?.country);
  const place = [city, country].filter((p): p is string => p !== null).join(", ");
  return {
    server: place !== "" ? place : text(s?.machine),
    serverCountry: country ? country.toUpperCase() : null,
  };
}

/** The client-side mean throughput of a measurement callback, when it has one. */
export function clientMbps(measurement: unknown): number | null {
  const m = record(measurement);
  if (m?.Source !== "client") return null;
  return num(record(m.Data)?.MeanClientMbps);
}

/** The figures of a completed download: throughput, minimum round trip and retransmission share. */
export function downloadFacts(data: unknown): Pick<SpeedResult, "downMbps" | "latencyMs" | "retransPct"> {
  const d = record(data);
  const tcp = record(record(d?.LastServerMeasurement)?.TCPInfo);
  const rttMicros = num(tcp?.MinRTT) ?? num(tcp?.RTT);
  const sent = num(tcp?.BytesSent);
  const retrans = num(tcp?.BytesRetrans);
  return {
    downMbps: num(record(d?.LastClientMeasurement)?.MeanClientMbps),
    latencyMs: rttMicros === null ? null : rttMicros / 1000,
    retransPct: sent !== null && sent > 0 && retrans !== null ? (retrans / sent) * 100 : null,
  };
}

export function uploadMbps(data: unknown): number | null {
  return num(record(record(data)?.LastClientMeasurement)?.MeanClientMbps);
}

/** A result received from elsewhere (an import), checked field by field; null when it is not one. */
export function sanitizeSpeedResult(raw: unknown): SpeedResult | null {
  const r = record(raw);
  if (!r) return null;
  const country = text(r.serverCountry);
  return {
    downMbps: num(r.downMbps),
    upMbps: num(r.upMbps),
    latencyMs: num(r.latencyMs),
    retransPct: num(r.retransPct),
    server: text(r.server),
    serverCountry: country ? country.toUpperCase() : null,
  };
}

/**
 * Whether a failure text means the measurement servers could not be reached at all: the web
 * view's words for a request that found no network ("Load failed", "Failed to fetch", …).
 */
export function isUnreachableFailure(text: string): boolean {
  return /load failed|failed to fetch|networkerror|network connection was lost|could not connect|could not reach/i.test(text);
}

/** A failure of the library as text. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  const message = record(failure)?.message;
  return typeof message === "string" ? message : String(failure);
}
