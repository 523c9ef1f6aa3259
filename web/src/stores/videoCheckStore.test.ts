import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import type { Ndt7Callbacks } from "../lib/speed/ndt7";
import { wordsText, type Translate, type Words } from "../lib/video/types";
import { installFakeIpc } from "../test/fakeIpc";
import { useSpeedTestStore } from "./speedTestStore";
import { resetVideoCheckStoreForTests, useVideoCheckStore } from "./videoCheckStore";

// The report's items carry catalogue keys; read them as an English reader sees them.
const en: Translate = i18n.getFixedT("en");
const say = (words: Words | undefined) => (words === undefined ? undefined : wordsText(en, words));

// The shared speed test runs against a stand-in of the measurement library.
const speed = vi.hoisted(() => ({ run: null as null | ((cb: Ndt7Callbacks) => Promise<unknown>) }));
vi.mock("../lib/speed/ndt7", async (original) => ({
  ...(await original<typeof import("../lib/speed/ndt7")>()),
  runNdt7: (cb: Ndt7Callbacks) => speed.run!(cb),
}));

const measuring = (down: number, up: number, minRttUs: number) => async (cb: Ndt7Callbacks) => {
  cb.serverChosen({ location: { city: "Paris", country: "FR" } });
  cb.downloadStart({});
  cb.downloadComplete({ LastClientMeasurement: { MeanClientMbps: down }, LastServerMeasurement: { TCPInfo: { MinRTT: minRttUs } } });
  cb.uploadStart({});
  cb.uploadComplete({ LastClientMeasurement: { MeanClientMbps: up } });
  return 0;
};

interface FakeTrack {
  kind: string;
  label: string;
  stopped: boolean;
  stop(): void;
  getSettings(): Record<string, unknown>;
}
const track = (kind: string, settings: Record<string, unknown> = {}, label = ""): FakeTrack => ({
  kind,
  label,
  stopped: false,
  stop() {
    this.stopped = true;
  },
  getSettings: () => settings,
});
const stream = (t: FakeTrack) => ({ getTracks: () => [t], getVideoTracks: () => (t.kind === "video" ? [t] : []) });

/** Media capture and audio analysis of the web view, as far as the check uses them. */
function installMedia(opts: { camera?: FakeTrack | Error; mic?: FakeTrack | Error; level?: number; outputs?: number; audio?: boolean }) {
  const getUserMedia = vi.fn(async (constraints: { video?: unknown; audio?: unknown }) => {
    const answer = constraints.video ? opts.camera : opts.mic;
    if (!answer || answer instanceof Error || answer instanceof DOMException) throw answer ?? new DOMException("none", "NotFoundError");
    return stream(answer);
  });
  const enumerateDevices = vi.fn(async () =>
    Array.from({ length: opts.outputs ?? 1 }, () => ({ kind: "audiooutput" })).concat([{ kind: "videoinput" }, { kind: "audioinput" }]),
  );
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia, enumerateDevices }, configurable: true });
  Object.defineProperty(navigator, "hardwareConcurrency", { value: 8, configurable: true });
  const closed = vi.fn(async () => undefined);
  if (opts.audio !== false) {
    (window as unknown as { AudioContext: unknown }).AudioContext = class {
      createAnalyser = () => ({ fftSize: 0, getFloatTimeDomainData: (buf: Float32Array) => buf.fill(opts.level ?? 0.05) });
      createMediaStreamSource = () => ({ connect: () => undefined });
      close = closed;
    };
  }
  return { getUserMedia, closed };
}

const stunAnswer = {
  servers: [
    { label: "stun.l.google.com", host: "stun.l.google.com:19302", reachable: true, rttAvgMs: 24.4, rttBestMs: 20, rttWorstMs: 30, jitterMs: 3.2, lossPct: 0, mappedAddr: "198.51.100.7:5000" },
    { label: "stun.cloudflare.com", host: "stun.cloudflare.com:3478", reachable: false, rttAvgMs: null, rttBestMs: null, rttWorstMs: null, jitterMs: null, lossPct: 100, mappedAddr: null },
  ],
  nat: "unknown",
};
const reachAnswer = (args: Record<string, unknown>) =>
  (args.targets as Array<Record<string, unknown>>).map((t) => ({ ...t, reachable: t.id !== "webex", rttMs: t.id === "webex" ? null : 18.2 }));
const linkAnswer = { wifiSsid: null, wifiRssi: null, wifiSignalPct: null, wifiRssiEstimated: false, wifiChannel: null, pmtu: 1500 };

const state = () => useVideoCheckStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  speed.run = measuring(50, 10, 40_000);
  useSpeedTestStore.getState().cancel();
  resetVideoCheckStoreForTests();
});
afterEach(() => {
  resetVideoCheckStoreForTests();
  vi.useRealTimers();
  delete (navigator as unknown as { mediaDevices?: unknown }).mediaDevices;
  delete (window as unknown as { AudioContext?: unknown }).AudioContext;
});

describe("video check store", () => {
  it("runs the three steps and scores the report", async () => {
    const camera = track("video", { width: 1280, height: 720, frameRate: 29.97 }, "Front camera");
    const mic = track("audio");
    const media = installMedia({ camera, mic, level: 0.05, outputs: 2 });
    const ipc = installFakeIpc({ vc_stun_probe: () => stunAnswer, vc_reachability: reachAnswer, vc_link_quality: () => linkAnswer });

    const done = state().run();
    expect(state()).toMatchObject({ phase: "running", step: "device" });
    await vi.advanceTimersByTimeAsync(400);
    expect(state().cameraStream).not.toBeNull();
    expect(state().micLevel).toBeCloseTo(0.05);
    expect(media.getUserMedia.mock.calls.map((c) => c[0])).toEqual([
      { video: { width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false },
      { audio: true, video: false },
    ]);
    await vi.advanceTimersByTimeAsync(2_300);
    await done;

    expect([camera.stopped, mic.stopped]).toEqual([true, true]);
    expect(media.closed).toHaveBeenCalled();
    const s = state();
    expect(s).toMatchObject({ phase: "done", step: null, error: null, cameraStream: null, micLevel: 0 });
    const report = s.report!;
    expect(report.device.map((i) => [i.id, i.status, say(i.value)])).toEqual([
      ["camera", "good", "720p · 30 fps"],
      ["microphone", "good", "peak 5%"],
      ["speaker", "good", "2 outputs"],
      ["system", "good", "8 cores"],
    ]);
    expect(report.network.map((i) => [i.id, i.status, say(i.value)])).toEqual([
      ["latency", "good", "24 ms"],
      ["jitter", "good", "3.2 ms"],
      ["loss", "good", "0.0%"],
      ["nat", "skip", "Unknown"],
      ["wifi", "skip", "Wired / n/a"],
      ["mtu", "good", "1500 B"],
      ["download", "good", "50.0 Mbps"],
      ["upload", "good", "10.0 Mbps"],
      ["bufferbloat", "good", "+20 ms"],
    ]);
    expect(report.platforms.map((p) => [p.id, p.status])).toEqual([
      ["zoom", "good"],
      ["teams", "good"],
      ["meet", "good"],
      ["webex", "bad"],
    ]);
    expect(report.nat).toBe("unknown");
    expect(report.score).toBe(92);
    expect(ipc.calls.find((c) => c.cmd === "vc_stun_probe")?.args).toEqual({
      servers: ["stun.l.google.com:19302", "stun.cloudflare.com:3478"],
      count: 12,
    });
    expect((ipc.calls.find((c) => c.cmd === "vc_reachability")?.args.targets as unknown[])[0]).toEqual({
      id: "zoom",
      label: "Zoom web/signaling",
      host: "zoom.us",
      port: 443,
      proto: "tcp",
    });
    // The shared speed test shows the same result on its own page.
    expect(useSpeedTestStore.getState()).toMatchObject({ phase: "done", result: { downMbps: 50, upMbps: 10 } });
  });

  it.each([["stop"], ["reset"]] as const)("%s during the device step releases the camera at once and the run writes nothing", async (how) => {
    const camera = track("video", { height: 720, frameRate: 30 });
    const mic = track("audio");
    installMedia({ camera, mic });
    const ipc = installFakeIpc({ vc_stun_probe: () => stunAnswer, vc_reachability: reachAnswer, vc_link_quality: () => linkAnswer });
    const done = state().run();
    await vi.advanceTimersByTimeAsync(200);
    state()[how]();
    expect([camera.stopped, mic.stopped]).toEqual([true, true]);
    expect(state()).toMatchObject({ phase: "idle", step: null, cameraStream: null, micLevel: 0 });
    await vi.advanceTimersByTimeAsync(5_000);
    await done;
    expect(state()).toMatchObject({ phase: "idle", report: null });
    expect(ipc.calls.filter((c) => c.cmd.startsWith("vc_"))).toEqual([]);
  });

  it("a newer run supersedes an older one", async () => {
    installMedia({ camera: track("video", { height: 720, frameRate: 30 }), mic: track("audio") });
    installFakeIpc({ vc_stun_probe: () => stunAnswer, vc_reachability: reachAnswer, vc_link_quality: () => linkAnswer });
    const first = state().run();
    await vi.advanceTimersByTimeAsync(100);
    const second = state().run();
    await vi.advanceTimersByTimeAsync(3_000);
    await Promise.all([first, second]);
    expect(state().phase).toBe("done");
    expect(state().report?.device).toHaveLength(4);
  });

  it("turns refusals and failing probes into items instead of failing the run", async () => {
    const camera = track("video", { height: 480, frameRate: 30 });
    installMedia({ camera, mic: new DOMException("no", "NotAllowedError") });
    installFakeIpc({
      vc_stun_probe: () => {
        throw "STUN socket failed";
      },
      vc_reachability: () => {
        throw "boom";
      },
      vc_link_quality: () => ({ wifiRssi: "strong" }),
    });
    const done = state().run();
    await vi.advanceTimersByTimeAsync(2_500);
    expect(state().step).toBe("device"); // the preview stays up although the microphone was refused
    await vi.advanceTimersByTimeAsync(200);
    await done;
    const report = state().report!;
    expect(report.device.slice(0, 2).map((i) => [i.status, say(i.value), say(i.detail)])).toEqual([
      ["warn", "480p · 30 fps", undefined],
      ["bad", "Unavailable", "Permission denied"],
    ]);
    expect(report.network.slice(0, 6).map((i) => [i.id, i.status, say(i.value)])).toEqual([
      ["latency", "bad", "No response"],
      ["jitter", "bad", "No response"],
      ["loss", "bad", "No response"],
      ["nat", "skip", "Unknown"],
      ["wifi", "skip", "Wired / n/a"],
      ["mtu", "skip", "Not measured"],
    ]);
    expect(report.network[8]).toMatchObject({ id: "bufferbloat", status: "skip" });
    expect(report.platforms.every((p) => p.status === "skip" && p.total === 1)).toBe(true);
  });

  it("in the preview without media capture uses the sample network figures and the speed test's failure", async () => {
    speed.run = async (cb) => {
      cb.error("Could not understand response from locate");
      return 1;
    };
    const done = state().run();
    await vi.advanceTimersByTimeAsync(0);
    await done;
    const report = state().report!;
    expect(report.device.slice(0, 3).map((i) => say(i.value))).toEqual(["Unavailable", "Unavailable", "Unavailable"]);
    expect(report.network.map((i) => i.status)).toEqual(["good", "good", "good", "good", "good", "good", "skip", "skip", "skip"]);
    expect(say(report.network[6].detail)).toBe("Could not understand response from locate");
    expect(report.score).toBe(100);
  });

  it("waits at most 60 seconds for the speed test", async () => {
    speed.run = (cb) => {
      cb.serverChosen({ machine: "mlab1-slow" });
      return new Promise(() => undefined);
    };
    const done = state().run();
    await vi.advanceTimersByTimeAsync(59_000);
    expect(state().step).toBe("bandwidth");
    await vi.advanceTimersByTimeAsync(1_000);
    await done;
    expect(state().phase).toBe("done");
    const download = state().report!.network[6];
    expect([download.id, download.status, say(download.detail)]).toEqual(["download", "skip", "The speed test didn't produce a result"]);
  });

  it("an unexpected failure ends the run with its text and no report", async () => {
    useSpeedTestStore.setState({
      cancel: () => {
        throw new Error("store broken");
      },
    });
    const done = state().run();
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(state()).toMatchObject({ phase: "done", step: null, error: "store broken", report: null });
    useSpeedTestStore.setState({ cancel: useSpeedTestStore.getInitialState().cancel });
  });
});
