/**
 * What a pane's terminal view does apart from drawing: listens to its pane's terminal events,
 * starts its session or re-attaches to the live one, and sends keystrokes and sizes.
 * The emulator is anything that can be written to, so this runs without a screen.
 *
 * Flow: the view tells the backend it is attached, and acknowledges output bytes once the
 * emulator has parsed them (its write callback). The backend stops reading the session's peer
 * while more than its high watermark of sent bytes is unacknowledged and reads again below its
 * low watermark, so the emulator's queue never holds more than that and nothing is discarded.
 */
import { errorText, isDesktop, listen, type UnlistenFn } from "../bridge";
import { terminalAck, terminalResize, terminalStatus, terminalView, terminalWrite } from "../commands/terminal";
import { startedEpoch, usePaneStore } from "../../stores/terminal/paneStore";
import { decodeBase64, OutputDecoder } from "./base64";
import { PREVIEW_NOTICE, closedNotice, errorNotice, hostKeyNotice } from "./notices";
import { LAYOUT_PANES, paneViewKey, type HostKeyPayload, type PaneKey } from "./types";

export interface EmulatorSink {
  /** `done` is called once the emulator has parsed the data. */
  write(data: string | Uint8Array, done?: () => void): void;
}

/**
 * Parsed bytes are acknowledged in steps of this size, and whatever remains as soon as the
 * emulator has caught up with every write.
 */
export const ACK_STEP = 128 * 1024;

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
  let attached = false;
  let unlistens: UnlistenFn[] = [];
  let unacknowledged = 0; // parsed by the emulator, not yet acknowledged
  let inEmulator = 0; // writes whose callback has not come yet

  function acknowledge(): void {
    if (gone || unacknowledged === 0) return;
    const bytes = unacknowledged;
    unacknowledged = 0;
    terminalAck(paneId, bytes).catch((e: unknown) => console.error(`terminal_ack failed for ${paneId}`, e));
  }

  function taken(bytes: number): void {
    unacknowledged += bytes;
    if (unacknowledged >= ACK_STEP || inEmulator === 0) acknowledge();
  }
  let unsubscribe: (() => void) | null = null;

  function on<T extends PanePayload>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
    return listen<T>(event, (e) => {
      if (!gone && e.payload?.paneId === paneId) handler(e.payload);
    });
  }

  const registered = Promise.all([
    on<PanePayload & { data: string }>("terminal://data", (p) => {
      // The emulator gets the bytes (it reads them when it parses, so they are lent until then)
      // and decodes them itself; the log keeps a copy of them.
      const data = decoder.take(p.data);
      const bytes = data.length;
      if (bytes === 0) {
        decoder.release(data);
        return;
      }
      store.getState().appendOutput(paneId, data);
      inEmulator++;
      term.write(data, () => {
        inEmulator--;
        decoder.release(data);
        taken(bytes);
      });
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
    attached = true;
    try {
      await terminalView(paneId, true);
    } catch (e) {
      console.error(`terminal_view failed for ${paneId}`, e);
    }
    if (gone) return;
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
    // The session goes on; its output waits in the backend's scroll-back for the next view.
    if (attached) terminalView(paneId, false).catch((e: unknown) => console.error(`terminal_view failed for ${paneId}`, e));
  };
}
