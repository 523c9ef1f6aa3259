/**
 * The video-call readiness check: the device step in the web view, the network step through the
 * backend probes, the bandwidth step through the shared speed test, then the score. Runs are
 * numbered: a step of a run that was stopped, reset or superseded writes nothing, and the media
 * streams it opened are released.
 */
import { create } from "zustand";
import { errorText } from "../lib/bridge";
import { BANDWIDTH_LIMIT_MS, bandwidthItems } from "../lib/video/bandwidth";
import { runDeviceStep } from "../lib/video/device";
import { releaseStream } from "../lib/video/media";
import { runNetworkStep } from "../lib/video/network";
import { scoreVideoCheck } from "../lib/video/scoring";
import type { VideoCheckReport, VideoStep } from "../lib/video/types";
import { useSpeedTestStore } from "./speedTestStore";

export interface VideoCheckState {
  phase: "idle" | "running" | "done";
  step: VideoStep | null;
  report: VideoCheckReport | null;
  error: string | null;
  cameraStream: MediaStream | null;
  micLevel: number;
  run: () => Promise<void>;
  /** Abandons the run and releases the camera; the last report stays. */
  stop: () => void;
  /** As stop, and forgets the report and the error. */
  reset: () => void;
}

let currentRun = 0;
let heldStreams: MediaStream[] = [];

function releaseHeld(): void {
  for (const s of heldStreams) releaseStream(s);
  heldStreams = [];
}

/** Waits for the speed test at most `ms`; a test still running then goes on by itself. */
function waitAtMost(promise: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    promise.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

export const useVideoCheckStore = create<VideoCheckState>()((set) => {
  const abandon = () => {
    currentRun += 1;
    releaseHeld();
  };

  return {
    phase: "idle",
    step: null,
    report: null,
    error: null,
    cameraStream: null,
    micLevel: 0,

    stop: () => {
      abandon();
      set({ phase: "idle", step: null, cameraStream: null, micLevel: 0 });
    },

    reset: () => {
      abandon();
      set({ phase: "idle", step: null, cameraStream: null, micLevel: 0, report: null, error: null });
    },

    run: async () => {
      abandon();
      const run = currentRun;
      const current = () => run === currentRun;
      set({ phase: "running", step: "device", error: null, report: null, micLevel: 0, cameraStream: null });
      try {
        const device = await runDeviceStep({
          isCurrent: current,
          onCamera: (stream) => {
            if (current()) set({ cameraStream: stream });
          },
          onMicLevel: (level) => {
            if (current()) set({ micLevel: level });
          },
          hold: (stream) => {
            if (current()) heldStreams.push(stream);
            else releaseStream(stream);
          },
        });
        if (!current()) return;
        heldStreams = [];

        set({ step: "network" });
        const network = await runNetworkStep();
        if (!current()) return;

        set({ step: "bandwidth" });
        const speed = useSpeedTestStore.getState();
        speed.cancel();
        await waitAtMost(useSpeedTestStore.getState().run(), BANDWIDTH_LIMIT_MS);
        if (!current()) return;
        const { result, error: speedError } = useSpeedTestStore.getState();
        const bandwidth = bandwidthItems(result, speedError, network.idleRttMs);

        const networkItems = [...network.items, ...bandwidth];
        const report: VideoCheckReport = {
          device,
          network: networkItems,
          platforms: network.platforms,
          nat: network.nat,
          score: scoreVideoCheck([...device, ...networkItems], network.platforms),
          generatedAt: Date.now(),
        };
        set({ phase: "done", step: null, report });
      } catch (failure) {
        if (!current()) return;
        releaseHeld();
        set({ phase: "done", step: null, error: errorText(failure), report: null, cameraStream: null, micLevel: 0 });
      }
    },
  };
});

export function resetVideoCheckStoreForTests(): void {
  useVideoCheckStore.getState().reset();
}
