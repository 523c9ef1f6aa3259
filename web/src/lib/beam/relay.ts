/**
 * The public relay: two copies meet on the channel named after the passcode. The sender waits and
 * answers each {"action":"ready"} with {"action":"payload","data":<sealed>}; the receiver says
 * "ready" on opening, takes the payload and answers {"action":"success"}. The relay only passes
 * text along: it never sees the passcode, and what arrives is read here and never trusted.
 */
export type RelayMessage = { action: "ready" } | { action: "payload"; data: string } | { action: "success" };

/** One relay message; null when it is another action or malformed. Throws when the text is not JSON. */
export function parseRelayMessage(text: string): RelayMessage | null {
  const message: unknown = JSON.parse(text);
  if (typeof message !== "object" || message === null || Array.isArray(message)) return null;
  const { action, data } = message as Record<string, unknown>;
  if (action === "ready" || action === "success") return { action };
  if (action === "payload") return { action, data: String(data) };
  return null;
}

/** An open relay channel; after `close` none of its handlers is called again. */
export interface RelayChannel {
  close(): void;
}

export interface RelayShareHandlers {
  /** The channel is open; the receiver has not asked yet. */
  waiting(): void;
  /** A receiver asked and the payload went out. */
  sending(): void;
  /** The receiver decrypted it. */
  delivered(): void;
  failed(): void;
  closed(): void;
}

/** Offers `sealed` on the relay at `url`: every "ready" gets it, until the channel is closed. */
export function shareOnRelay(url: string, sealed: string, on: RelayShareHandlers): RelayChannel {
  const ws = new WebSocket(url);
  let live = true;
  ws.onopen = () => live && on.waiting();
  ws.onmessage = (e) => {
    if (!live) return;
    let message: RelayMessage | null;
    try {
      message = parseRelayMessage(String(e.data));
    } catch {
      return;
    }
    if (message?.action === "ready") {
      ws.send(JSON.stringify({ action: "payload", data: sealed }));
      on.sending();
    } else if (message?.action === "success") {
      on.delivered();
    }
  };
  ws.onerror = () => live && on.failed();
  ws.onclose = () => live && on.closed();
  return {
    close() {
      live = false;
      ws.close();
    },
  };
}

export interface RelayReceiveHandlers {
  /** The sealed payload arrived; `confirm` tells the sender it was decrypted. */
  payload(sealed: string, confirm: () => void): Promise<void>;
  /** A message that is not JSON at all. */
  unreadable(): void;
  failed(): void;
}

/** Asks the sender on the relay at `url` for its payload. */
export function receiveFromRelay(url: string, on: RelayReceiveHandlers): RelayChannel {
  const ws = new WebSocket(url);
  let live = true;
  ws.onopen = () => live && ws.send(JSON.stringify({ action: "ready" }));
  ws.onmessage = async (e) => {
    if (!live) return;
    let message: RelayMessage | null;
    try {
      message = parseRelayMessage(String(e.data));
    } catch {
      on.unreadable();
      return;
    }
    if (message?.action !== "payload") return;
    await on.payload(message.data, () => live && ws.send(JSON.stringify({ action: "success" })));
  };
  ws.onerror = () => live && on.failed();
  return {
    close() {
      live = false;
      ws.close();
    },
  };
}
