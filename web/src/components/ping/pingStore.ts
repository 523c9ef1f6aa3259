/**
 * State and session logic of one Ping panel: lives as long as the panel. Listens to the
 * backend's ping events only while its own run is under way.
 */
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText, listen, type UnlistenFn } from "../../lib/bridge";
import { startPing, stopPing, type PingOptions } from "../../lib/commands/ping";

export const DEFAULT_PING_TARGET = "google.com";

export interface PingState {
  target: string;
  count: string;
  packetSize: string;
  lines: string[];
  running: boolean;
  error: string | null;
}

export interface PingActions {
  setTarget: (value: string) => void;
  setCount: (value: string) => void;
  setPacketSize: (value: string) => void;
  start: () => Promise<void>;
  stop: () => Promise<void>;
  /** The panel is on screen (again). */
  attach: () => void;
  /** The panel has gone away: stop listening (the backend ping is left to end by itself). */
  dispose: () => void;
}

export type PingStore = StoreApi<PingState & PingActions>;

export const initialPingState: PingState = {
  target: DEFAULT_PING_TARGET,
  count: "4",
  packetSize: "56",
  lines: [],
  running: false,
  error: null,
};

/**
 * The whole number a typed text begins with (leading blanks and a sign allowed, anything after
 * the digits ignored). Empty text, no leading number and 0 give null.
 */
export function leadingNumber(text: string): number | null {
  const m = /^\s*([+-]?\d+)/.exec(text);
  if (!m) return null;
  const n = parseInt(m[1], 10);
  return n === 0 || Number.isNaN(n) ? null : n;
}

export function pingOptions(state: Pick<PingState, "target" | "count" | "packetSize">): PingOptions {
  return {
    host: state.target.trim(),
    count: leadingNumber(state.count),
    packetSize: leadingNumber(state.packetSize),
  };
}

export function createPingStore(initial: Partial<PingState> = {}): PingStore {
  let run = 0; // the current run; callbacks of older runs are ignored
  let disposed = false;
  let active: UnlistenFn[] = []; // listeners of the current run

  const release = (fns: UnlistenFn[]) => {
    for (const fn of fns.splice(0)) void fn().catch((err) => console.warn("Ping unlisten failed:", err));
  };

  return createStore<PingState & PingActions>()((set, get) => {
    /** Running turned false: drop the run's listeners. */
    const settle = (patch: Partial<PingState> = {}) => {
      set({ ...patch, running: false });
      release(active);
    };

    return {
      ...initialPingState,
      ...initial,
      setTarget: (target) => set({ target }),
      setCount: (count) => set({ count }),
      setPacketSize: (packetSize) => set({ packetSize }),

      start: async () => {
        if (disposed) return;
        release(active);
        const mine = ++run;
        const own: UnlistenFn[] = [];
        active = own;
        const current = () => mine === run && !disposed;
        set({ lines: [], error: null, running: true });

        // Subscribe before starting: the first line may arrive before start_ping answers.
        try {
          own.push(
            await listen<string>("ping://data", (e) => {
              if (current()) set((s) => ({ lines: [...s.lines, String(e.payload)] }));
            }),
          );
          if (!current()) return release(own);
          own.push(
            await listen<null>("ping://stopped", () => {
              if (current()) settle();
            }),
          );
          if (!current()) return release(own);
        } catch (err) {
          release(own);
          if (current()) settle({ error: errorText(err) });
          return;
        }

        try {
          await startPing(pingOptions(get()));
        } catch (err) {
          if (current()) settle({ error: errorText(err) });
        }
      },

      stop: async () => {
        try {
          await stopPing();
        } catch (err) {
          console.warn("stop_ping failed:", err);
        }
        run++;
        settle();
      },

      attach: () => {
        disposed = false;
      },

      dispose: () => {
        disposed = true;
        run++;
        release(active);
      },
    };
  });
}
