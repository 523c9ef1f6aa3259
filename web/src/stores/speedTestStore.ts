/**
 * The one speed test of the interface, shared by the Speed Test page, the guided tab, the video
 * check's bandwidth step and the health check. Runs are numbered: a callback of a run that is no
 * longer current (cancelled, timed out, superseded) changes nothing.
 */
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { connectHealthNeighbours } from "../lib/health/neighbours";
import { runNdt7, type Ndt7Runner } from "../lib/speed/ndt7";
import { rateSpeed } from "../lib/speed/rating";
import {
  clientMbps,
  downloadFacts,
  EMPTY_SPEED_RESULT,
  failureText,
  serverFacts,
  uploadMbps,
  type SpeedPhase,
  type SpeedResult,
} from "../lib/speed/result";

export const LOCATE_GUARD_MS = 20_000;
export const LOCATE_UNREACHABLE = "Could not reach the M-Lab locate service. Check connectivity and try again.";
export const NO_MEASUREMENTS =
  "The test completed without producing any measurements — the connection to the measurement servers may have failed.";

export interface SpeedTestState {
  phase: SpeedPhase;
  liveDown: number;
  liveUp: number;
  result: SpeedResult;
  error: string | null;
  /** Starts a test; resolves when it has ended (at once when one is already under way). */
  run: () => Promise<void>;
  /** Abandons the test under way; the store goes back to idle with an empty result. */
  cancel: () => void;
  /** Shows a result received from elsewhere (an import): phase done, no error; a test under way is abandoned. */
  receive: (result: SpeedResult) => void;
}

export type SpeedTestStore = UseBoundStore<StoreApi<SpeedTestState>>;

export const isSpeedTestRunning = (phase: SpeedPhase) => phase !== "idle" && phase !== "done";

export function createSpeedTestStore(runner: Ndt7Runner, guardMs = LOCATE_GUARD_MS): SpeedTestStore {
  let currentRun = 0;
  // Each run's way to end its `run` promise early when the store leaves it.
  let leaveRun: (() => void) | null = null;

  return create<SpeedTestState>()((set, get) => {
    const abandon = () => {
      currentRun += 1;
      leaveRun?.();
      leaveRun = null;
    };

    return {
      phase: "idle",
      liveDown: 0,
      liveUp: 0,
      result: { ...EMPTY_SPEED_RESULT },
      error: null,

      cancel: () => {
        abandon();
        set({ phase: "idle", liveDown: 0, liveUp: 0, result: { ...EMPTY_SPEED_RESULT }, error: null });
      },

      receive: (result) => {
        abandon();
        set({ phase: "done", error: null, liveDown: result.downMbps ?? 0, liveUp: result.upMbps ?? 0, result: { ...result } });
      },

      run: async () => {
        if (isSpeedTestRunning(get().phase)) return;
        const run = ++currentRun;
        const current = () => run === currentRun;
        let failed = false;
        set({ phase: "discovering", error: null, liveDown: 0, liveUp: 0, result: { ...EMPTY_SPEED_RESULT } });

        const left = new Promise<void>((resolve) => (leaveRun = resolve));
        let guard: ReturnType<typeof setTimeout> | null = setTimeout(() => {
          guard = null;
          if (current() && get().phase === "discovering") {
            abandon();
            set({ phase: "done", error: LOCATE_UNREACHABLE });
          }
        }, guardMs);
        const stopGuard = () => {
          if (guard !== null) clearTimeout(guard);
          guard = null;
        };
        const patch = (fields: Partial<SpeedResult>) => set({ result: { ...get().result, ...fields } });

        const measured = runner({
          error: (message) => {
            if (!current()) return;
            stopGuard();
            failed = true;
            set({ phase: "done", error: failureText(message) });
          },
          serverChosen: (server) => {
            if (!current()) return;
            stopGuard();
            patch(serverFacts(server));
          },
          downloadStart: () => {
            if (!current()) return;
            stopGuard();
            if (!failed) set({ phase: "download" });
          },
          downloadMeasurement: (m) => {
            const mbps = clientMbps(m);
            if (current() && mbps !== null) set({ liveDown: mbps });
          },
          downloadComplete: (data) => {
            if (!current()) return;
            const facts = downloadFacts(data);
            patch(facts);
            if (facts.downMbps !== null) set({ liveDown: facts.downMbps });
          },
          uploadStart: () => {
            if (current() && !failed) set({ phase: "upload" });
          },
          uploadMeasurement: (m) => {
            const mbps = clientMbps(m);
            if (current() && mbps !== null) set({ liveUp: mbps });
          },
          uploadComplete: (data) => {
            if (!current()) return;
            const up = uploadMbps(data);
            patch({ upMbps: up });
            if (up !== null) set({ liveUp: up });
          },
        }).then(
          () => {
            if (!current() || failed) return;
            const { downMbps, upMbps } = get().result;
            if (downMbps === null && upMbps === null) set({ phase: "done", error: NO_MEASUREMENTS });
            else set({ phase: "done" });
          },
          (failure) => {
            if (!current() || failed) return;
            set({ phase: "done", error: failureText(failure) });
          },
        );

        await Promise.race([measured, left]);
        stopGuard();
        if (current()) leaveRun = null;
      },
    };
  });
}

export const useSpeedTestStore = createSpeedTestStore(runNdt7);

// The health check, its report and the remote-check worker use this speed test.
connectHealthNeighbours({
  speedTest: {
    getState: () => useSpeedTestStore.getState(),
    subscribe: (listener) => useSpeedTestStore.subscribe(listener),
    run: () => useSpeedTestStore.getState().run(),
    cancel: () => useSpeedTestStore.getState().cancel(),
    receive: (result) => useSpeedTestStore.getState().receive(result),
    rate: (downMbps, upMbps) => rateSpeed(downMbps, upMbps),
  },
});
