/**
 * The relay between the IT side and the worker: two slots per check id, each holding one blob of
 * `PayloadCipher` output. Over HTTP when the relay address and token are set, else through a
 * loopback relay in local storage (both sides then are this copy of the program).
 */
import { RELAY_KEY, RELAY_URL } from "../../config";
import { PayloadCipher } from "../cipher/payloadCipher";
import type { CheckRequest, CheckResult } from "./protocol";

export type RelaySlot = "job" | "result";

/** Moves blobs; knows nothing of what they hold. */
export interface RelayTransport {
  write(id: string, slot: RelaySlot, blob: string): Promise<void>;
  /** The blob stored there, or null when nothing is. */
  read(id: string, slot: RelaySlot): Promise<string | null>;
}

export const RELAY_TIMEOUT_MS = 12_000;
export const RELAY_TIMEOUT_MESSAGE = "Relay request timed out — check your connection.";
export const DECRYPT_FAILED = "Could not decrypt — the code/link may be wrong.";
export const LOOPBACK_PREFIX = "vorlinde_remote_relay_";

export interface HttpRelayOptions {
  url: string;
  key: string;
  fetch?: typeof fetch;
  timeoutMs?: number;
}

/** The relay function over HTTP: POST {"blob"} to write, GET to read, 12 s per request. */
export function httpRelay({ url, key, fetch: fetchFn = (...a) => globalThis.fetch(...a), timeoutMs = RELAY_TIMEOUT_MS }: HttpRelayOptions): RelayTransport {
  const address = (id: string, slot: RelaySlot) => `${url}?id=${encodeURIComponent(id)}&slot=${slot}`;
  const auth = { apikey: key, authorization: `Bearer ${key}` };

  async function withTimeout<T>(work: (signal: AbortSignal) => Promise<T>): Promise<T> {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    try {
      return await work(controller.signal);
    } catch (err) {
      if (timedOut) throw new Error(RELAY_TIMEOUT_MESSAGE);
      throw err;
    } finally {
      clearTimeout(timer);
    }
  }

  return {
    write: (id, slot, blob) =>
      withTimeout(async (signal) => {
        const res = await fetchFn(address(id, slot), {
          method: "POST",
          headers: { "content-type": "application/json", ...auth },
          body: JSON.stringify({ blob }),
          signal,
        });
        if (res.status < 200 || res.status > 299) throw new Error(`relay rejected ${slot} (${res.status})`);
      }),
    read: (id, slot) =>
      withTimeout(async (signal) => {
        const res = await fetchFn(address(id, slot), { method: "GET", headers: auth, signal });
        if (res.status === 404 || res.status === 204) return null;
        if (res.status < 200 || res.status > 299) throw new Error(`relay fetch failed (${res.status})`);
        const body: unknown = await res.json();
        const blob = typeof body === "object" && body !== null ? (body as { blob?: unknown }).blob : undefined;
        return typeof blob === "string" && blob !== "" ? blob : null;
      }),
  };
}

/** Both slots in this copy's local storage. Entries are never removed. */
export function loopbackRelay(storage: () => Storage = () => window.localStorage): RelayTransport {
  return {
    write: async (id, slot, blob) => {
      try {
        storage().setItem(`${LOOPBACK_PREFIX}${id}_${slot}`, blob);
      } catch (err) {
        const message = (err as { message?: unknown } | null)?.message;
        throw new Error(`loopback relay write failed: ${typeof message === "string" ? message : String(err)}`);
      }
    },
    read: async (id, slot) => {
      try {
        return storage().getItem(`${LOOPBACK_PREFIX}${id}_${slot}`);
      } catch {
        return null;
      }
    },
  };
}

export function isLoopbackRelay(url: string = RELAY_URL, key: string = RELAY_KEY): boolean {
  return url === "" || key === "";
}

export function relayFromSettings(url: string = RELAY_URL, key: string = RELAY_KEY): RelayTransport {
  return isLoopbackRelay(url, key) ? loopbackRelay() : httpRelay({ url, key });
}

export interface RelayClient {
  putRequest(request: CheckRequest, key: string): Promise<void>;
  /** The request envelope's data, still unvalidated; null when nothing is there. */
  getRequest(id: string, key: string): Promise<unknown>;
  putResult(result: CheckResult, key: string): Promise<void>;
  getResult(id: string, key: string): Promise<unknown>;
}

async function open(blob: string | null, key: string): Promise<unknown> {
  if (blob === null) return null;
  let envelope: unknown;
  try {
    envelope = JSON.parse(await PayloadCipher.decrypt(blob, key));
  } catch {
    throw new Error(DECRYPT_FAILED);
  }
  if (typeof envelope !== "object" || envelope === null) return null;
  return (envelope as { data?: unknown }).data ?? null;
}

/** Encrypted envelopes over a transport. */
export function createRelayClient(transport: RelayTransport): RelayClient {
  return {
    putRequest: async (request, key) =>
      transport.write(request.id, "job", await PayloadCipher.encrypt(JSON.stringify({ type: "check-request", data: request }), key)),
    getRequest: async (id, key) => open(await transport.read(id, "job"), key),
    putResult: async (result, key) =>
      transport.write(result.requestId, "result", await PayloadCipher.encrypt(JSON.stringify({ type: "check-result", data: result }), key)),
    getResult: async (id, key) => open(await transport.read(id, "result"), key),
  };
}
