import { create } from "zustand";
import { errorText, isDesktop } from "../lib/bridge";
import { healthCheck } from "../lib/commands/health";
import { BASELINE_KEY, MIN_SCAN_MS, PREVIEW_REPORT, parseBaseline } from "../lib/health/engine";
import type { HealthBaseline, HealthReport } from "../lib/health/types";
import { readStorage, writeStorage } from "../lib/storage";

export type HealthPhase = "idle" | "scanning" | "done";

export interface HealthState {
  phase: HealthPhase;
  report: HealthReport | null;
  error: string | null;
  baseline: HealthBaseline | null;
  /** Seconds between automatic re-checks, or null when off. */
  autoInterval: number | null;
  /** When the next automatic re-check is due (ms since the epoch). */
  nextRunAt: number | null;
}

export interface HealthActions {
  /** One health check; resolves when it has ended. */
  run: () => Promise<void>;
  saveBaseline: () => void;
  clearBaseline: () => void;
  setAutoInterval: (seconds: number | null) => void;
  stopAuto: () => void;
}

export type HealthStoreState = HealthState & HealthActions;

const PREVIEW_DELAY_MS = 1500;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // a blocked storage keeps nothing to remove
  }
}

export function createHealthStore() {
  // The one re-check timer of the interface.
  let timer: ReturnType<typeof setInterval> | null = null;
  const stopTimer = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  return create<HealthStoreState>()((set, get) => {
    const nextRun = (): Partial<HealthState> => {
      const seconds = get().autoInterval;
      return seconds == null ? {} : { nextRunAt: Date.now() + seconds * 1000 };
    };

    return {
      phase: "idle",
      report: null,
      error: null,
      baseline: parseBaseline(readStorage(BASELINE_KEY)),
      autoInterval: null,
      nextRunAt: null,

      run: async () => {
        const started = Date.now();
        set({ phase: "scanning", error: null, report: null });
        let report: HealthReport;
        try {
          if (isDesktop()) {
            report = await healthCheck();
          } else {
            await sleep(PREVIEW_DELAY_MS);
            report = PREVIEW_REPORT;
          }
        } catch (failure) {
          set({ phase: "done", error: errorText(failure), report: null, ...nextRun() });
          return;
        }
        const elapsed = Date.now() - started;
        if (elapsed < MIN_SCAN_MS) await sleep(MIN_SCAN_MS - elapsed);
        set({ phase: "done", report, error: null, ...nextRun() });
      },

      saveBaseline: () => {
        const report = get().report;
        if (!report) return;
        const baseline: HealthBaseline = { report, capturedAt: Date.now() };
        writeStorage(BASELINE_KEY, JSON.stringify(baseline));
        set({ baseline });
      },

      clearBaseline: () => {
        removeStorage(BASELINE_KEY);
        set({ baseline: null });
      },

      setAutoInterval: (seconds) => {
        stopTimer();
        if (seconds == null) {
          set({ autoInterval: null, nextRunAt: null });
          return;
        }
        set({ autoInterval: seconds, nextRunAt: Date.now() + seconds * 1000 });
        timer = setInterval(() => {
          if (get().phase !== "scanning") void get().run();
        }, seconds * 1000);
      },

      stopAuto: () => {
        stopTimer();
        set({ autoInterval: null, nextRunAt: null });
      },
    };
  });
}

export type HealthStore = ReturnType<typeof createHealthStore>;

/** The one health-check state of the interface (pro page, guided home, remote checks, topology). */
export const useHealthStore: HealthStore = createHealthStore();
export const HealthStore = useHealthStore;
