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

interface PaneLog {
  chunks: string[];
  count: number;
}

const logs = new Map<PaneKey, PaneLog>();
const startedEpochs = new Map<PaneKey, number>();

/** The pane's session log as one text ("" when it has none). */
export function getPaneLog(paneId: PaneKey): string {
  return logs.get(paneId)?.chunks.join("") ?? "";
}

/** The pane's epoch when `startSession` last ran for it, or -1. */
export function startedEpoch(paneId: PaneKey): number {
  return startedEpochs.get(paneId) ?? -1;
}

function appendToLog(paneId: PaneKey, text: string): void {
  let log = logs.get(paneId);
  if (!log) {
    log = { chunks: [], count: 0 };
    logs.set(paneId, log);
  }
  log.chunks.push(text);
  log.count += text.length;
  while (log.count > PANE_LOG_LIMIT && log.chunks.length > 0) {
    const excess = log.count - PANE_LOG_LIMIT;
    if (log.chunks[0].length <= excess) {
      log.count -= log.chunks.shift()!.length;
    } else {
      log.chunks[0] = log.chunks[0].slice(excess);
      log.count -= excess;
    }
  }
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
      appendToLog(paneId, text);
      tell((w) => w.output?.(paneId, text));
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
