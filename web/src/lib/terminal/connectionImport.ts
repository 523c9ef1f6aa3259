/** Checking connection profiles received from another copy before any of them is saved. */
import type { ConnectionInput } from "./types";

export const MAX_IMPORTED_CONNECTIONS = 200;
const MAX_TEXT = 255;

export type ImportedConnection = Omit<ConnectionInput, "id">;
export type ConnectionImportResult = { ok: ImportedConnection[] } | { error: string };

class Refusal extends Error {}

function text(record: Record<string, unknown>, field: string, allowEmpty = false): string {
  const value = record[field];
  if (typeof value !== "string") throw new Refusal(`"${field}" must be a string`);
  if (value.length > MAX_TEXT) throw new Refusal(`"${field}" exceeds ${MAX_TEXT} characters`);
  if (!allowEmpty && value.trim() === "") throw new Refusal(`"${field}" must not be empty`);
  return value;
}

function port(value: unknown): number {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (typeof n !== "number" || !Number.isInteger(n) || n < 1 || n > 65535) {
    throw new Refusal('"port" must be an integer between 1 and 65535');
  }
  return n;
}

function record(value: unknown, i: number): ImportedConnection {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Refusal(`record ${i} is not an object`);
  const r = value as Record<string, unknown>;
  const protocol = text(r, "protocol");
  if (protocol !== "ssh" && protocol !== "telnet") throw new Refusal(`record ${i}: unknown protocol "${protocol}"`);
  const authKind = text(r, "authKind");
  if (!["password", "key", "none"].includes(authKind)) throw new Refusal(`record ${i}: unknown authKind "${authKind}"`);
  try {
    return {
      name: text(r, "name"),
      protocol,
      host: text(r, "host"),
      port: port(r.port),
      username: text(r, "username", true),
      authKind,
    };
  } catch (e) {
    if (e instanceof Refusal) throw new Refusal(`record ${i}: ${e.message}`);
    throw e;
  }
}

/** The received list as profiles (other fields dropped), or the first reason to refuse it. */
export function validateConnectionImport(data: unknown): ConnectionImportResult {
  if (!Array.isArray(data)) return { error: "Imported data must be an array of connections" };
  if (data.length > MAX_IMPORTED_CONNECTIONS) return { error: `Too many connections (max ${MAX_IMPORTED_CONNECTIONS})` };
  try {
    return { ok: data.map(record) };
  } catch (e) {
    if (e instanceof Refusal) return { error: e.message };
    throw e;
  }
}
