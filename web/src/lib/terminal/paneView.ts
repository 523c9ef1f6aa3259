/**
 * What a pane's terminal view does apart from drawing: listens to its pane's terminal events,
 * starts its session or re-attaches to the live one, and sends keystrokes and sizes.
 * The emulator is anything that can be written to, so this runs without a screen.
 */
import { errorText, isDesktop, listen, type UnlistenFn } from "../bridge";
import { terminalResize, terminalStatus, terminalWrite } from "../commands/terminal";
import { startedEpoch, usePaneStore } from "../../stores/terminal/paneStore";
import { decodeBase64, OutputDecoder } from "./base64";
import { PREVIEW_NOTICE, closedNotice, errorNotice, hostKeyNotice } from "./notices";
import { LAYOUT_PANES, paneViewKey, type HostKeyPayload, type PaneKey } from "./types";

export interface EmulatorSink {
  write(data: string | Uint8Array): void;
}

interface PanePayload {
  paneId: string;
}

/** Keystrokes or a paste typed in `paneId`'s view. */
export function sendInput(paneId: PaneKey, data: string): void {
  if (!isDesktop()) return;
  const { mirrorInput, layout, panes } = usePaneStore.getState();
  const targets = mirrorInput ? LAYOUT_PANES[layout].filter((p) => panes[p].connected) : [paneId];
  for (const target of targets) {
    terminalWrite(target, data).catch((e: unknown) => {
      console.error(`terminal_write failed for ${target}`, e);
      if (target === paneId) usePaneStore.getState().setSessionError(paneId, `Input not delivered: ${errorText(e)}`);
    });
  }
}

/** The emulator's new size. */
export function sendResize(paneId: PaneKey, cols: number, rows: number): void {
  if (!isDesktop()) return;
  terminalResize(paneId, cols, rows).catch((e: unknown) => {
    console.error(`terminal_resize failed for ${paneId}`, e);
  });
}

/**
 * Connects a mounted view of `paneId` to its session. Answers the function that detaches it
 * (listeners removed; the backend session goes on).
 */
export function attachPaneView(paneId: PaneKey, term: EmulatorSink): () => void {
  if (!isDesktop()) {
    term.write(PREVIEW_NOTICE);
    return () => undefined;
  }
  const store = usePaneStore;
  const decoder = new OutputDecoder();
  let gone = false;
  let unlistens: UnlistenFn[] = [];
  let unsubscribe: (() => void) | null = null;

  function on<T extends PanePayload>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
    return listen<T>(event, (e) => {
      if (!gone && e.payload?.paneId === paneId) handler(e.payload);
    });
  }

  const registered = Promise.all([
    on<PanePayload & { data: string }>("terminal://data", (p) => {
      const text = decoder.decode(p.data);
      if (text === "") return;
      term.write(text);
      store.getState().appendLog(paneId, text);
    }),
    on<PanePayload>("terminal://connected", () => store.getState().setConnected(paneId, true)),
    on<PanePayload & { reason?: unknown }>("terminal://closed", (p) => {
      term.write(closedNotice(p.reason));
      store.getState().setConnected(paneId, false);
    }),
    on<PanePayload & { message: string }>("terminal://error", (p) => {
      term.write(errorNotice(p.message));
      store.getState().setSessionError(paneId, p.message);
    }),
    on<HostKeyPayload>("terminal://hostkey", (p) => term.write(hostKeyNotice(p))),
  ]);

  /**
   * The same target chosen again for the pane while this view stays: start its session at once.
   * (Another target gets a view of its own.)
   */
  function followRetargets(): void {
    const viewKey = paneViewKey(store.getState().panes[paneId]);
    unsubscribe = store.subscribe((s, prev) => {
      const pane = s.panes[paneId];
      if (gone || pane.reconnectEpoch === prev.panes[paneId].reconnectEpoch) return;
      if (viewKey !== null && paneViewKey(pane) === viewKey && pane.reconnectEpoch !== startedEpoch(paneId)) {
        void store.getState().startSession(paneId);
      }
    });
  }

  async function begin(): Promise<void> {
    try {
      unlistens = await registered;
    } catch (e) {
      console.error(`terminal listeners failed for ${paneId}`, e);
      return;
    }
    if (gone) {
      for (const u of unlistens) void u();
      return;
    }
    const pane = store.getState().panes[paneId];
    if (pane.connectionId !== null) {
      try {
        const status = await terminalStatus(paneId);
        if (gone) return;
        if (pane.reconnectEpoch === startedEpoch(paneId) && status.alive && status.connectionId === pane.connectionId) {
          if (status.buffer) term.write(decodeBase64(status.buffer));
          store.getState().setConnected(paneId, true);
          followRetargets();
          return;
        }
      } catch {
        // No answer: start anew.
      }
    }
    if (gone) return;
    followRetargets();
    await store.getState().startSession(paneId);
  }

  void begin();

  return () => {
    gone = true;
    unsubscribe?.();
    for (const u of unlistens) void u();
  };
}
