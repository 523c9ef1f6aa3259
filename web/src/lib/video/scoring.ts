/** The readiness score, its verdict, the list of things to check and the advice for each. */
import { msg, type CheckStatus, type Message, type PlatformResult, type VideoCheckItem } from "./types";

const WEIGHTS: Record<string, number> = {
  latency: 3,
  jitter: 3,
  loss: 3,
  upload: 3,
  download: 2,
  bufferbloat: 2,
  nat: 2,
  wifi: 2,
  mtu: 1,
  platforms: 2,
  camera: 1,
  microphone: 2,
  speaker: 1,
  system: 1,
};

const POINTS: Record<Exclude<CheckStatus, "skip">, number> = { good: 100, warn: 60, bad: 0 };

/** The status that stands for all platforms together; skip when none was tested. */
export function platformsStatus(platforms: readonly PlatformResult[]): CheckStatus {
  const tested = platforms.filter((p) => p.status !== "skip");
  if (tested.length === 0) return "skip";
  if (tested.some((p) => p.status === "bad")) return "bad";
  if (tested.some((p) => p.status === "warn")) return "warn";
  return "good";
}

export function scoreVideoCheck(items: readonly VideoCheckItem[], platforms: readonly PlatformResult[]): number {
  const counted = [...items.map((i) => ({ id: i.id, status: i.status })), { id: "platforms", status: platformsStatus(platforms) }];
  let weighted = 0;
  let weights = 0;
  for (const { id, status } of counted) {
    if (status === "skip") continue;
    const weight = WEIGHTS[id] ?? 1;
    weighted += weight * POINTS[status];
    weights += weight;
  }
  if (weights === 0) return 0;
  return Math.floor(weighted / weights + 0.5);
}

export type VerdictBand = "good" | "warn" | "bad";

export function verdictBand(score: number): VerdictBand {
  return score >= 80 ? "good" : score >= 55 ? "warn" : "bad";
}

const VERDICTS: Record<VerdictBand, Message> = {
  good: msg("video.verdict.good"),
  warn: msg("video.verdict.warn"),
  bad: msg("video.verdict.bad"),
};

export function videoVerdict(score: number): Message {
  return VERDICTS[verdictBand(score)];
}

/** The failing items, worst first: problems before things to check, each group in its order. */
export function videoIssues(items: readonly VideoCheckItem[], platforms: readonly PlatformResult[]): VideoCheckItem[] {
  const platformItems: VideoCheckItem[] = platforms
    .filter((p) => p.status === "warn" || p.status === "bad")
    .map((p) => ({ id: `platform-${p.id}`, label: p.label, status: p.status, value: msg("video.printEvidence.reachableCount", { reachable: p.reachable, total: p.total }) }));
  const failing = [...items, ...platformItems].filter((i) => i.status === "warn" || i.status === "bad");
  return [...failing.filter((i) => i.status === "bad"), ...failing.filter((i) => i.status === "warn")];
}

export interface VideoFix {
  advice: Message;
  actionLabel?: Message;
  actionPath?: string;
}

const TRACE_PATH = msg("video.fixAction.tracePath");
const RUN_PATH_ANALYSIS = msg("video.fixAction.pathAnalysis");
const RUN_SPEED_TEST = msg("video.fixAction.speedTest");
const SCAN_WIFI = msg("video.fixAction.scanWifi");

export const VIDEO_FIX_CATALOGUE: Readonly<Record<string, VideoFix>> = {
  latency: { advice: msg("video.fix.latency"), actionLabel: TRACE_PATH, actionPath: "/path" },
  jitter: { advice: msg("video.fix.jitter"), actionLabel: RUN_PATH_ANALYSIS, actionPath: "/path" },
  loss: { advice: msg("video.fix.loss"), actionLabel: TRACE_PATH, actionPath: "/path" },
  bufferbloat: { advice: msg("video.fix.bufferbloat"), actionLabel: RUN_SPEED_TEST, actionPath: "/speed" },
  upload: { advice: msg("video.fix.upload"), actionLabel: RUN_SPEED_TEST, actionPath: "/speed" },
  download: { advice: msg("video.fix.download"), actionLabel: RUN_SPEED_TEST, actionPath: "/speed" },
  nat: { advice: msg("video.fix.nat") },
  wifi: { advice: msg("video.fix.wifi"), actionLabel: SCAN_WIFI, actionPath: "/scan" },
  mtu: { advice: msg("video.fix.mtu") },
  camera: { advice: msg("video.fix.camera") },
  microphone: { advice: msg("video.fix.microphone") },
  speaker: { advice: msg("video.fix.speaker") },
  system: { advice: msg("video.fix.system") },
  platforms: { advice: msg("video.fix.platforms") },
};

export function videoFixFor(id: string): VideoFix | undefined {
  const key = id.startsWith("platform-") ? "platforms" : id;
  return Object.prototype.hasOwnProperty.call(VIDEO_FIX_CATALOGUE, key) ? VIDEO_FIX_CATALOGUE[key] : undefined;
}

export interface RecommendedFix {
  issue: VideoCheckItem;
  fix: VideoFix;
}

/** One fix per piece of advice, in the order of the issues. */
export function recommendedFixes(issues: readonly VideoCheckItem[]): RecommendedFix[] {
  const taken = new Set<string>();
  const out: RecommendedFix[] = [];
  for (const issue of issues) {
    const fix = videoFixFor(issue.id);
    if (!fix || taken.has(fix.advice.key)) continue;
    taken.add(fix.advice.key);
    out.push({ issue, fix });
  }
  return out;
}
