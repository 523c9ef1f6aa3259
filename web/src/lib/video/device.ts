/**
 * The device step: opens the camera (kept for the preview) and the microphone (its level sampled
 * for 2.6 s), lists the media devices and reads the processor facts; every finding becomes an item.
 */
import { gradeCamera, gradeCores, gradeMicPeak } from "./grading";
import { audioContextClass, mediaDevices, releaseStream } from "./media";
import { msg, type Message, type VideoCheckItem, type Words } from "./types";

export const MIC_SAMPLE_MS = 2_600;
export const MIC_SAMPLE_EVERY_MS = 80;

export interface DeviceStepHooks {
  /** False once the run has been abandoned: the step then ends and releases what it holds. */
  isCurrent: () => boolean;
  onCamera: (stream: MediaStream | null) => void;
  onMicLevel: (level: number) => void;
  /** Streams the step holds, so that abandoning the run can release them at once. */
  hold: (stream: MediaStream) => void;
}

export interface CameraFacts {
  height: number | null;
  fps: number | null;
  label: string;
}

export interface DeviceCounts {
  videoInputs: number;
  audioInputs: number;
  audioOutputs: number;
}

export interface DeviceFindings {
  capture: boolean;
  camera: CameraFacts | { refused: Words };
  /** RMS peak 0..1, null when not measured. */
  micPeak: number | null | { refused: Words };
  devices: DeviceCounts | null;
  cores: number | null;
  memoryGb: number | null;
}

/** The reason shown for a refused camera or microphone: ours for the known refusals, else the web view's words. */
export function refusalReason(failure: unknown): Words {
  const name = typeof failure === "object" && failure !== null ? (failure as { name?: unknown }).name : undefined;
  switch (name) {
    case "NotAllowedError":
    case "SecurityError":
      return msg("video.item.permissionDenied");
    case "NotFoundError":
    case "OverconstrainedError":
      return msg("video.item.noSuitableDevice");
    case "NotReadableError":
      return msg("video.item.deviceInUse");
  }
  if (failure instanceof Error) return failure.message;
  const message = typeof failure === "object" && failure !== null ? (failure as { message?: unknown }).message : undefined;
  return typeof message === "string" ? message : String(failure);
}

const positive = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null);
const refused = (v: unknown): v is { refused: Words } => typeof v === "object" && v !== null && "refused" in v;

export function deviceItems(f: DeviceFindings): VideoCheckItem[] {
  const system = systemItem(f.cores, f.memoryGb);
  if (!f.capture) {
    const unavailable = (id: string): VideoCheckItem => ({
      id,
      label: msg(`video.item.label.${id}`),
      status: "skip",
      value: UNAVAILABLE,
      detail: msg("video.item.captureUnsupported"),
    });
    return [unavailable("camera"), unavailable("microphone"), unavailable("speaker"), system];
  }
  return [cameraItem(f.camera), microphoneItem(f.micPeak), speakerItem(f.devices), system];
}

const UNAVAILABLE = msg("video.item.unavailable");
const NOT_TESTED = msg("video.notTested");

function cameraItem(camera: DeviceFindings["camera"]): VideoCheckItem {
  const base = { id: "camera", label: msg("video.item.label.camera") };
  if (refused(camera)) return { ...base, status: "bad", value: UNAVAILABLE, detail: camera.refused };
  if (camera.height === null) return { ...base, status: "skip", value: NOT_TESTED };
  const item: VideoCheckItem = {
    ...base,
    status: gradeCamera(camera.height, camera.fps ?? 0),
    value: `${camera.height}p${camera.fps !== null ? ` · ${camera.fps} fps` : ""}`,
  };
  if (camera.label !== "") item.detail = camera.label;
  return item;
}

const MIC_DETAIL: Record<"good" | "warn" | "bad", Message> = {
  good: msg("video.item.micSignal"),
  warn: msg("video.item.micLow"),
  bad: msg("video.item.micNone"),
};

function microphoneItem(peak: DeviceFindings["micPeak"]): VideoCheckItem {
  const base = { id: "microphone", label: msg("video.item.label.microphone") };
  if (refused(peak)) return { ...base, status: "bad", value: UNAVAILABLE, detail: peak.refused };
  if (peak === null) return { ...base, status: "skip", value: NOT_TESTED };
  const status = gradeMicPeak(peak) as "good" | "warn" | "bad";
  return { ...base, status, value: msg("video.item.micPeak", { percent: Math.round(peak * 100) }), detail: MIC_DETAIL[status] };
}

function speakerItem(devices: DeviceCounts | null): VideoCheckItem {
  const base = { id: "speaker", label: msg("video.item.label.speaker") };
  if (devices === null) return { ...base, status: "skip", value: msg("video.item.notEnumerable") };
  const n = devices.audioOutputs;
  if (n > 0) return { ...base, status: "good", value: msg("video.item.outputs", { count: n }) };
  return { ...base, status: "warn", value: msg("video.item.noneFound"), detail: msg("video.item.noAudioOutput") };
}

function systemItem(cores: number | null, memoryGb: number | null): VideoCheckItem {
  const base = { id: "system", label: msg("video.item.label.system") };
  if (cores === null) return { ...base, status: "skip", value: msg("video.item.unknown") };
  const status = gradeCores(cores);
  return {
    ...base,
    status,
    value: memoryGb !== null ? msg("video.item.coresMemory", { count: cores, memory: memoryGb }) : msg("video.item.cores", { count: cores }),
    detail: msg(status === "good" ? "video.item.cpuHeadroom" : "video.item.cpuLimited"),
  };
}

/** Waits `ms`, ending early once the run is abandoned. */
function waitWhileCurrent(ms: number, hooks: DeviceStepHooks): Promise<void> {
  return new Promise((resolve) => {
    const poll = setInterval(() => {
      if (!hooks.isCurrent()) finish();
    }, MIC_SAMPLE_EVERY_MS);
    const end = setTimeout(finish, ms);
    function finish() {
      clearInterval(poll);
      clearTimeout(end);
      resolve();
    }
  });
}

/** Samples the microphone's level; the peak RMS, or null when it could not be read. */
async function sampleLevel(stream: MediaStream, hooks: DeviceStepHooks): Promise<number | null> {
  const AudioCtx = audioContextClass();
  if (!AudioCtx) return null;
  let context: AudioContext | null = null;
  try {
    context = new AudioCtx();
    const analyser = context.createAnalyser();
    analyser.fftSize = 1024;
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    let peak = 0;
    await new Promise<void>((resolve) => {
      const tick = setInterval(() => {
        if (!hooks.isCurrent()) return finish();
        analyser.getFloatTimeDomainData(samples);
        let sum = 0;
        for (const s of samples) sum += s * s;
        const rms = Math.sqrt(sum / samples.length);
        peak = Math.max(peak, rms);
        hooks.onMicLevel(rms);
      }, MIC_SAMPLE_EVERY_MS);
      const end = setTimeout(finish, MIC_SAMPLE_MS);
      function finish() {
        clearInterval(tick);
        clearTimeout(end);
        resolve();
      }
    });
    return peak;
  } catch {
    return null;
  } finally {
    void context?.close().catch(() => undefined);
  }
}

async function countDevices(devices: MediaDevices): Promise<DeviceCounts | null> {
  try {
    const list = await devices.enumerateDevices();
    const count = (kind: MediaDeviceKind) => list.filter((d) => d.kind === kind).length;
    return { videoInputs: count("videoinput"), audioInputs: count("audioinput"), audioOutputs: count("audiooutput") };
  } catch {
    return null;
  }
}

function processorFacts(): { cores: number | null; memoryGb: number | null } {
  const nav = typeof navigator === "undefined" ? undefined : (navigator as Navigator & { deviceMemory?: unknown });
  return { cores: positive(nav?.hardwareConcurrency), memoryGb: positive(nav?.deviceMemory) };
}

export async function runDeviceStep(hooks: DeviceStepHooks): Promise<VideoCheckItem[]> {
  const { cores, memoryGb } = processorFacts();
  const devices = mediaDevices();
  if (!devices) return deviceItems({ capture: false, camera: { height: null, fps: null, label: "" }, micPeak: null, devices: null, cores, memoryGb });

  let cameraStream: MediaStream | null = null;
  let micStream: MediaStream | null = null;
  let camera: DeviceFindings["camera"];
  let micPeak: DeviceFindings["micPeak"] = null;
  try {
    try {
      cameraStream = await devices.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false });
      hooks.hold(cameraStream);
      const track = cameraStream.getVideoTracks()[0];
      const settings = track?.getSettings() ?? {};
      camera = {
        height: positive(settings.height),
        fps: typeof settings.frameRate === "number" && Number.isFinite(settings.frameRate) ? Math.round(settings.frameRate) : null,
        label: track?.label ?? "",
      };
      if (hooks.isCurrent()) hooks.onCamera(cameraStream);
    } catch (failure) {
      camera = { refused: refusalReason(failure) };
    }
    if (!hooks.isCurrent()) return [];

    try {
      micStream = await devices.getUserMedia({ audio: true, video: false });
      hooks.hold(micStream);
      micPeak = await sampleLevel(micStream, hooks);
      if (micPeak === null && cameraStream) await waitWhileCurrent(MIC_SAMPLE_MS, hooks);
    } catch (failure) {
      micPeak = { refused: refusalReason(failure) };
      if (cameraStream) await waitWhileCurrent(MIC_SAMPLE_MS, hooks);
    }
  } finally {
    releaseStream(cameraStream);
    releaseStream(micStream);
    if (hooks.isCurrent()) {
      hooks.onCamera(null);
      hooks.onMicLevel(0);
    }
  }
  if (!hooks.isCurrent()) return [];
  return deviceItems({ capture: true, camera, micPeak, devices: await countDevices(devices), cores, memoryGb });
}
