/**
 * Beam: one payload from one copy to another, encrypted with a four-word passcode. The pieces that
 * need no screen: the passcode draw, the relay channel, the envelope and the checks of what arrives.
 */
import { BEAM_RELAY_HOST } from "../../config";
import { validateConnectionImport } from "../terminal/connectionImport";

export type BeamType = "diagnostics" | "connections";

export const BEAM_WORDS = [
  "cosmic", "router", "secure", "packet", "switch", "server", "client", "beam", "laser", "quantum",
  "vlan", "subnet", "gateway", "tunnel", "matrix", "crypto", "shield", "vortex", "nebula", "orbit",
  "cipher", "protocol", "uplink", "downlink", "latency", "beacon", "sensor", "signal", "node", "nexus",
  "vertex", "entropy", "vector", "binary", "optics", "carrier", "channel", "health", "check", "bypass",
] as const;

/** The name every local share announces. */
export const SHARE_NAME = "Engineers-Subnet-Node";
export const PASSCODE_EXAMPLE = "cosmic-router-secure-packet";

const randomByte = () => globalThis.crypto.getRandomValues(new Uint8Array(1))[0];

/**
 * Four different words, each drawn from one random byte: bytes of 240 and up are thrown away so
 * every word is equally likely, and so is a word already chosen.
 */
export function drawPasscode(nextByte: () => number = randomByte): string {
  const words: string[] = [];
  while (words.length < 4) {
    const b = nextByte();
    if (b >= 240) continue;
    const word = BEAM_WORDS[b % BEAM_WORDS.length];
    if (!words.includes(word)) words.push(word);
  }
  return words.join("-");
}

/** The relay channel of a passcode: the first 16 hex digits of SHA-256 of its UTF-8 bytes. */
export async function channelName(passcode: string): Promise<string> {
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", new TextEncoder().encode(passcode)));
  return Array.from(digest.subarray(0, 8), (b) => b.toString(16).padStart(2, "0")).join("");
}

export function relayAddress(channel: string, host: string = BEAM_RELAY_HOST): string {
  return `wss://${host}/wss/v2/1/${channel}/`;
}

/** The plaintext of a beam: {type, data} with the page's payload parsed from its JSON text. */
export function beamEnvelope(type: BeamType, payload: string): string {
  return JSON.stringify({ type, data: JSON.parse(payload) as unknown });
}

/** A sender heard on the local subnet. */
export interface DiscoveredBeam {
  ip: string;
  name: string;
  port: number;
}

/** An announcement event's payload, or null when any field is wrong. */
export function readDiscoveredBeam(raw: unknown): DiscoveredBeam | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const { ip, name, port } = r;
  if (typeof ip !== "string" || ip === "" || ip.length > 64) return null;
  if (typeof name !== "string" || name === "" || name.length > 255) return null;
  if (typeof port !== "number" || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { ip, name, port };
}

export type EnvelopeCheck =
  | { ok: true; data: unknown }
  | { ok: false; mismatch: { expected: BeamType; got: string } }
  | { ok: false; rejected: string };

/**
 * What a received envelope may import into a dialog of `type`: the same type only, and for
 * connections only the checked profiles.
 */
export function checkEnvelope(envelope: unknown, type: BeamType): EnvelopeCheck {
  const env = typeof envelope === "object" && envelope !== null && !Array.isArray(envelope) ? (envelope as Record<string, unknown>) : {};
  const got = env.type === undefined || env.type === null ? "" : String(env.type);
  if (got !== type) return { ok: false, mismatch: { expected: type, got } };
  if (type !== "connections") return { ok: true, data: env.data };
  const checked = validateConnectionImport(env.data);
  return "error" in checked ? { ok: false, rejected: checked.error } : { ok: true, data: checked.ok };
}

/** One check of received connection profiles, shared with the Terminal page's own import. */
export { validateConnectionImport, MAX_IMPORTED_CONNECTIONS as MAX_CONNECTIONS } from "../terminal/connectionImport";
