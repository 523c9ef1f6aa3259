/** The readiness score, its verdict, the list of things to check and the advice for each. */
import type { CheckStatus, PlatformResult, VideoCheckItem } from "./types";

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

const VERDICTS: Record<VerdictBand, string> = {
  good: "Ready for video calls",
  warn: "Usable, with caveats",
  bad: "Likely to struggle on calls",
};

export function videoVerdict(score: number): string {
  return VERDICTS[verdictBand(score)];
}

/** The failing items, worst first: problems before things to check, each group in its order. */
export function videoIssues(items: readonly VideoCheckItem[], platforms: readonly PlatformResult[]): VideoCheckItem[] {
  const platformItems: VideoCheckItem[] = platforms
    .filter((p) => p.status === "warn" || p.status === "bad")
    .map((p) => ({ id: `platform-${p.id}`, label: p.label, status: p.status, value: `${p.reachable}/${p.total} reachable` }));
  const failing = [...items, ...platformItems].filter((i) => i.status === "warn" || i.status === "bad");
  return [...failing.filter((i) => i.status === "bad"), ...failing.filter((i) => i.status === "warn")];
}

export interface VideoFix {
  advice: string;
  actionLabel?: string;
  actionPath?: string;
}

export const VIDEO_FIX_CATALOGUE: Readonly<Record<string, VideoFix>> = {
  latency: {
    advice:
      "High round-trip time adds audible delay and talk-over. Move closer to the router or use Ethernet, and trace the path to find where the latency is introduced.",
    actionLabel: "Trace path",
    actionPath: "/path",
  },
  jitter: {
    advice:
      "Jitter (uneven packet timing) is the top cause of choppy audio and frozen video. It usually points to WiFi interference or a congested link — prefer 5 GHz/Ethernet and check for bufferbloat.",
    actionLabel: "Run path analysis",
    actionPath: "/path",
  },
  loss: {
    advice:
      "Packet loss drops audio and pixelates video. Check WiFi signal and for a saturated uplink; a wired connection almost always fixes it.",
    actionLabel: "Trace path",
    actionPath: "/path",
  },
  bufferbloat: {
    advice:
      "Latency spikes hard under load (bufferbloat) — calls degrade whenever something else uploads/downloads. Enable Smart Queue Management (SQM/fq_codel) on your router, or limit background transfers during calls.",
    actionLabel: "Run speed test",
    actionPath: "/speed",
  },
  upload: {
    advice:
      "Upload bandwidth is below what HD video needs — you'll be the blurry one. Close other uploads, or drop your camera to 720p / turn it off when sharing screen.",
    actionLabel: "Run speed test",
    actionPath: "/speed",
  },
  download: {
    advice:
      "Download bandwidth is tight for receiving others' HD video in larger meetings. Close bandwidth-heavy apps during calls.",
    actionLabel: "Run speed test",
    actionPath: "/speed",
  },
  nat: {
    advice:
      "Your NAT looks symmetric (or UDP is blocked), so calls can't connect peer-to-peer and must relay through a TURN server — adding latency and load. Ask your network admin to allow outbound UDP (3478/19302) and avoid double-NAT.",
  },
  wifi: {
    advice:
      "Weak WiFi signal causes retries, jitter and loss. Move closer to the access point, switch to 5/6 GHz, or use Ethernet for the most stable calls.",
    actionLabel: "Scan WiFi",
    actionPath: "/scan",
  },
  mtu: {
    advice:
      "A reduced path MTU can fragment media packets and break some video streams. This often indicates a VPN or tunnel in the path — test with it disabled.",
  },
  camera: {
    advice:
      "The camera couldn't be opened at HD, or access was denied. Grant camera permission to this app, close other apps using the camera (only one app can hold it), and pick a 720p+ device.",
  },
  microphone: {
    advice:
      "No clear microphone signal was detected. Grant microphone permission, select the right input device, and check it isn't muted at the OS level.",
  },
  speaker: {
    advice: "No audio output device was found. Connect or select speakers/headphones so you can hear other participants.",
  },
  system: {
    advice:
      "This machine has limited CPU headroom for encoding video. Close heavy apps before calls, and consider disabling background blur/virtual backgrounds, which are CPU-intensive.",
  },
  platforms: {
    advice:
      "One or more conferencing services couldn't be reached — a firewall or proxy is likely blocking them. Ask your network admin to allow the affected platform's domains.",
  },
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
    if (!fix || taken.has(fix.advice)) continue;
    taken.add(fix.advice);
    out.push({ issue, fix });
  }
  return out;
}
