/**
 * The four terminal panes: layout, which one is active, mirrored input, each pane's target and
 * session state, and the session logs beside the store.
 *
 * The only caller of the terminal-session commands besides the pane views. It lives as long as
 * the window: leaving the Terminal page keeps every pane, log and backend session. Other terminal
 * jobs (the automation runner, device-fix launches) follow the panes through `watchPanes`.
 */
import { create } from "zustand";
import { errorText } from "../../lib/bridge";
import { terminalConnect, terminalConnectSerial, terminalDisconnect } from "../../lib/commands/terminal";
import { PANE_KEYS, freshPane, isPaneKey, serialTarget, type Layout, type PaneKey, type PaneState } from "../../lib/terminal/types";

export const PANE_LOG_LIMIT = 500_000;

export interface PaneFields {
  layout: Layout;
  activePaneId: PaneKey;
  mirrorInput: boolean;
  panes: Record<PaneKey, PaneState>;
}

export interface PaneActions {
  setLayout(layout: Layout): void;
  setActivePaneId(paneId: PaneKey): void;
  setMirrorInput(on: boolean): void;
  connect(paneId: PaneKey, connectionId: string): void;
  openSerial(paneId: PaneKey, path: string, baud: number): void;
  startSession(paneId: string): Promise<void>;
  disconnect(paneId: PaneKey): Promise<void>;
  setConnected(paneId: PaneKey, connected: boolean): void;
  setSessionError(paneId: PaneKey, message: string | null): void;
  appendLog(paneId: PaneKey, text: string): void;
  /** Output bytes as they arrived (UTF-8; a character may be split across two calls). */
  appendOutput(paneId: PaneKey, bytes: Uint8Array): void;
  clearLog(paneId: PaneKey): void;
  /** Back to one idle pane-0 with every pane fresh (the vault was locked); logs are kept. */
  resetPanes(): void;
}

export type PaneStoreState = PaneFields & PaneActions;

/** What the panes tell the other terminal jobs. */
export interface PaneWatcher {
  /** A pane got a new target or was disconnected. */
  retargeted?(paneId: PaneKey): void;
  /** Output arrived for a pane (already in its log). */
  output?(paneId: PaneKey, text: string): void;
  /**
   * Whether `output` wants the pane's output now (without it, always). Output nobody wants is
   * never turned into text: the log keeps its bytes.
   */
  wantsOutput?(paneId: PaneKey): boolean;
  /** A pane's session is up. */
  connected?(paneId: PaneKey): void;
}

const watchers = new Set<PaneWatcher>();

/** Follows the panes; answers the function that stops following. */
export function watchPanes(watcher: PaneWatcher): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

const freshPanes = (): Record<PaneKey, PaneState> =>
  Object.fromEntries(PANE_KEYS.map((k) => [k, freshPane()])) as Record<PaneKey, PaneState>;

export function initialPaneFields(): PaneFields {
  return { layout: "single", activePaneId: "pane-0", mirrorInput: false, panes: freshPanes() };
}

// ---- Beside the store: session logs and started epochs.

// A log keeps the newest output bytes, enough of them for its newest PANE_LOG_LIMIT characters
// (a character as a string counts it takes at most three bytes of UTF-8), and is turned into text
// only when it is read.
const LOG_BYTES = 3 * PANE_LOG_LIMIT;
const utf8 = new TextEncoder();

class PaneLog {
  private ring = new Uint8Array(4096);
  private start = 0;
  private size = 0;
  private dropped = false; // older bytes went: the oldest kept may be the middle of a character
  // Text for the watchers, decoded only while one of them wants it.
  private watched: TextDecoder | null = null;

  append(bytes: Uint8Array): void {
    if (bytes.length >= LOG_BYTES) {
      this.ring = new Uint8Array(LOG_BYTES);
      this.ring.set(bytes.subarray(bytes.length - LOG_BYTES));
      this.start = 0;
      this.dropped ||= this.size > 0 || bytes.length > LOG_BYTES;
      this.size = LOG_BYTES;
      return;
    }
    if (this.size + bytes.length > this.ring.length && this.ring.length < LOG_BYTES) this.grow(this.size + bytes.length);
    const cap = this.ring.length;
    let end = (this.start + this.size) % cap;
    const first = Math.min(bytes.length, cap - end);
    this.ring.set(bytes.subarray(0, first), end);
    this.ring.set(bytes.subarray(first), 0);
    end = (end + bytes.length) % cap;
    const over = this.size + bytes.length - cap;
    if (over > 0) {
      this.start = end;
      this.size = cap;
      this.dropped = true;
    } else {
      this.size += bytes.length;
    }
  }

  private grow(need: number): void {
    let cap = this.ring.length;
    while (cap < need && cap < LOG_BYTES) cap *= 2;
    const next = new Uint8Array(Math.min(cap, LOG_BYTES));
    next.set(this.bytes());
    this.ring = next;
    this.start = 0;
  }

  private bytes(): Uint8Array {
    const end = this.start + this.size;
    if (end <= this.ring.length) return this.ring.subarray(this.start, end);
    const out = new Uint8Array(this.size);
    out.set(this.ring.subarray(this.start));
    out.set(this.ring.subarray(0, end - this.ring.length), this.ring.length - this.start);
    return out;
  }

  /** The newest PANE_LOG_LIMIT characters (a character still incomplete comes with its end). */
  text(): string {
    let bytes = this.bytes();
    if (this.dropped) {
      let at = 0;
      while (at < bytes.length && at < 3 && (bytes[at] & 0xc0) === 0x80) at++;
      bytes = bytes.subarray(at);
    }
    const text = new TextDecoder().decode(bytes, { stream: true });
    return text.length > PANE_LOG_LIMIT ? text.slice(text.length - PANE_LOG_LIMIT) : text;
  }

  /** The text of `bytes` for the watchers; `wanted` false while none wants it. */
  decode(bytes: Uint8Array, wanted: boolean): string {
    if (!wanted) {
      this.watched = null;
      return "";
    }
    this.watched ??= new TextDecoder();
    return this.watched.decode(bytes, { stream: true });
  }
}

const logs = new Map<PaneKey, PaneLog>();
const startedEpochs = new Map<PaneKey, number>();

/** The pane's session log as one text ("" when it has none). */
export function getPaneLog(paneId: PaneKey): string {
  return logs.get(paneId)?.text() ?? "";
}

/** The pane's epoch when `startSession` last ran for it, or -1. */
export function startedEpoch(paneId: PaneKey): number {
  return startedEpochs.get(paneId) ?? -1;
}

function logOf(paneId: PaneKey): PaneLog {
  let log = logs.get(paneId);
  if (!log) {
    log = new PaneLog();
    logs.set(paneId, log);
  }
  return log;
}

/** Back to fresh panes with no logs or epochs (tests). */
export function resetPaneStore(): void {
  logs.clear();
  startedEpochs.clear();
  usePaneStore.setState(initialPaneFields());
}

export const usePaneStore = create<PaneStoreState>()((set, get) => {
  const setPane = (paneId: PaneKey, pane: PaneState) => set((s) => ({ panes: { ...s.panes, [paneId]: pane } }));
  const patchPane = (paneId: PaneKey, patch: Partial<PaneState>) =>
    set((s) => ({ panes: { ...s.panes, [paneId]: { ...s.panes[paneId], ...patch } } }));
  const tell = (event: (w: PaneWatcher) => void) => {
    for (const w of [...watchers]) event(w);
  };

  /** Gives the pane a new target: fresh state, connecting, its epoch one further. */
  const retarget = (paneId: PaneKey, target: Pick<PaneState, "connectionId" | "serial">) => {
    logs.delete(paneId);
    tell((w) => w.retargeted?.(paneId));
    const epoch = get().panes[paneId].reconnectEpoch;
    setPane(paneId, { ...freshPane(epoch + 1), ...target, connecting: true });
  };

  return {
    ...initialPaneFields(),

    setLayout: (layout) => set({ layout }),
    setActivePaneId: (activePaneId) => set({ activePaneId }),
    setMirrorInput: (mirrorInput) => set({ mirrorInput }),

    connect: (paneId, connectionId) => retarget(paneId, { connectionId, serial: null }),
    openSerial: (paneId, path, baud) => retarget(paneId, { connectionId: null, serial: serialTarget(path, baud) }),

    async startSession(paneId) {
      if (!isPaneKey(paneId)) return;
      const pane = get().panes[paneId];
      startedEpochs.set(paneId, pane.reconnectEpoch);
      try {
        if (pane.serial) {
          await terminalConnectSerial(paneId, pane.serial.path, pane.serial.baud);
        } else if (pane.connectionId) {
          await terminalConnect(paneId, pane.connectionId);
        }
      } catch (e) {
        patchPane(paneId, { connecting: false, connected: false, sessionError: errorText(e) });
      }
    },

    async disconnect(paneId) {
      tell((w) => w.retargeted?.(paneId));
      const sent = terminalDisconnect(paneId);
      setPane(paneId, freshPane(get().panes[paneId].reconnectEpoch));
      try {
        await sent;
      } catch {
        // The pane is idle whatever the backend answers.
      }
    },

    setConnected(paneId, connected) {
      patchPane(paneId, connected ? { connected, connecting: false, sessionError: null } : { connected, connecting: false });
      if (connected) tell((w) => w.connected?.(paneId));
    },

    setSessionError: (paneId, sessionError) => patchPane(paneId, { sessionError }),

    appendLog(paneId, text) {
      const log = logOf(paneId);
      const bytes = utf8.encode(text);
      log.append(bytes);
      tell((w) => w.output?.(paneId, text));
      if (!get().panes[paneId].hasLog) patchPane(paneId, { hasLog: true });
    },

    appendOutput(paneId, bytes) {
      const log = logOf(paneId);
      log.append(bytes);
      const wanting = [...watchers].filter((w) => w.output && (w.wantsOutput?.(paneId) ?? true));
      const text = log.decode(bytes, wanting.length > 0);
      if (text !== "") for (const w of wanting) w.output!(paneId, text);
      if (!get().panes[paneId].hasLog) patchPane(paneId, { hasLog: true });
    },

    clearLog(paneId) {
      logs.delete(paneId);
      patchPane(paneId, { hasLog: false });
    },

    resetPanes: () => set(initialPaneFields()),
  };
});

/** Disconnects every pane in order, each failure ignored (the view is reset all the same). */
export async function disconnectAllPanes(): Promise<void> {
  for (const paneId of PANE_KEYS) {
    try {
      await terminalDisconnect(paneId);
    } catch {
      // As above.
    }
  }
}
