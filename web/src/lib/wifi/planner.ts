/**
 * The Wi-Fi channel planner: from one scan, per band, how loaded every candidate channel is by
 * access points on it (co-channel, CCI) and on overlapping channels (adjacent-channel, ACI),
 * weighed by signal, graded, and the least loaded non-overlapping channel recommended.
 */
import type { WifiNetwork } from "./networks";

export type Band = "2.4" | "5" | "6";
export const BANDS: readonly Band[] = ["2.4", "5", "6"];

export type Recommendation = "best" | "good" | "congested" | "avoid";

export interface PlannerAp {
  ssid: string;
  bssid: string | null;
  /** dBm; an unknown signal counts as −100. */
  signal: number;
  band: Band;
  channelNumber: number;
  channelWidthMhz: number;
}

export interface ChannelScore {
  channel: number;
  widthMhz: number;
  aps: PlannerAp[];
  cciAps: PlannerAp[];
  aciAps: PlannerAp[];
  interferenceScore: number;
  recommendation: Recommendation;
}

export interface BandPlan {
  parsedAps: PlannerAp[];
  scores: ChannelScore[];
  bestChannel: number | null;
}

const range = (from: number, to: number, step: number) =>
  Array.from({ length: Math.floor((to - from) / step) + 1 }, (_, i) => from + i * step);

export const PLANNER_CHANNELS: Record<Band, readonly number[]> = {
  "2.4": range(1, 13, 1),
  "5": [36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165],
  "6": range(1, 233, 4),
};

export const RECOMMENDED_CHANNELS: Record<Band, readonly number[]> = {
  "2.4": [1, 6, 11],
  "5": [36, 40, 44, 48, 149, 153, 157, 161],
  "6": range(5, 229, 16),
};

/** The planning width of a candidate channel, and the width assumed for an AP that names none. */
export const BAND_WIDTH_MHZ: Record<Band, number> = { "2.4": 20, "5": 80, "6": 80 };

export function centreFrequency(band: Band, channel: number): number {
  if (band === "2.4") return channel === 14 ? 2484 : 2407 + 5 * channel;
  if (band === "5") return 5000 + 5 * channel;
  return 5950 + 5 * channel;
}

export function bandClass(text: string | null): Band | null {
  if (!text) return null;
  if (text.includes("6")) return "6";
  if (text.includes("5")) return "5";
  if (text.includes("2.4") || text.includes("2,4")) return "2.4";
  return null;
}

/** One network as the planner sees it; null when its band or channel cannot be read. */
export function parseAp(n: WifiNetwork): PlannerAp | null {
  const band = bandClass(n.band);
  if (!band) return null;
  const lead = /^\d+/.exec(n.channel ?? "");
  const channelNumber = lead ? Number(lead[0]) : 0;
  if (channelNumber === 0) return null;
  const width = /(\d+)\s*mhz/i.exec(n.channel ?? "");
  return {
    ssid: n.ssid,
    bssid: n.bssid,
    signal: n.signal ?? -100,
    band,
    channelNumber,
    channelWidthMhz: width ? Number(width[1]) : BAND_WIDTH_MHZ[band],
  };
}

/** Signal weight: 0 at −100 dBm and below, 1 at −30 dBm, more above. */
const weight = (signal: number) => Math.max(0, (signal + 100) / 70);

export function planBand(band: Band, aps: PlannerAp[]): BandPlan {
  const width = BAND_WIDTH_MHZ[band];
  const recommendable = new Set(RECOMMENDED_CHANNELS[band]);
  const raw = PLANNER_CHANNELS[band].map((channel) => {
    const centre = centreFrequency(band, channel);
    const cciAps: PlannerAp[] = [];
    const aciAps: PlannerAp[] = [];
    for (const ap of aps) {
      const apCentre = centreFrequency(band, ap.channelNumber);
      if (apCentre === centre) {
        cciAps.push(ap);
        continue;
      }
      const [lo, hi] = [centre - width / 2, centre + width / 2];
      const [apLo, apHi] = [apCentre - ap.channelWidthMhz / 2, apCentre + ap.channelWidthMhz / 2];
      if (lo < apHi && apLo < hi) aciAps.push(ap);
    }
    const interferenceScore =
      cciAps.reduce((sum, ap) => sum + 4 * weight(ap.signal), 0) + aciAps.reduce((sum, ap) => sum + weight(ap.signal), 0);
    return { channel, widthMhz: width, aps: aps.filter((ap) => ap.channelNumber === channel), cciAps, aciAps, interferenceScore };
  });

  const recScores = raw.filter((s) => recommendable.has(s.channel)).map((s) => s.interferenceScore);
  const lowest = recScores.length > 0 ? Math.min(...recScores) : 0;
  const highest = recScores.length > 0 ? Math.max(...recScores) : 0;
  const spread = highest - lowest;

  const scores: ChannelScore[] = raw.map((s) => {
    let recommendation: Recommendation;
    if (!recommendable.has(s.channel)) recommendation = s.cciAps.length > 0 ? "avoid" : "congested";
    else if (s.cciAps.length >= 2) recommendation = "avoid";
    else if (s.cciAps.length === 1) recommendation = "congested";
    else {
      const normalised = spread === 0 ? 0 : (s.interferenceScore - lowest) / spread;
      recommendation = normalised <= 0.33 ? "best" : normalised <= 0.66 ? "good" : "congested";
    }
    return { ...s, recommendation };
  });

  let bestChannel: number | null = null;
  let bestScore = Infinity;
  for (const s of scores) {
    if (recommendable.has(s.channel) && s.interferenceScore < bestScore) {
      bestScore = s.interferenceScore;
      bestChannel = s.channel;
    }
  }
  return { parsedAps: aps, scores, bestChannel };
}

/** A plan per band that has access points; 2.4 GHz always has one. */
export function planChannels(networks: readonly WifiNetwork[]): Map<Band, BandPlan> {
  const parsed = networks.map(parseAp).filter((ap): ap is PlannerAp => ap !== null);
  const plans = new Map<Band, BandPlan>();
  for (const band of BANDS) {
    const aps = parsed.filter((ap) => ap.band === band);
    if (aps.length > 0 || band === "2.4") plans.set(band, planBand(band, aps));
  }
  return plans;
}

/** Channels worth a table row: those with access points on them or overlapping them. */
export function busyChannels(plan: BandPlan): ChannelScore[] {
  return plan.scores.filter((s) => s.aps.length > 0 || s.cciAps.length > 0 || s.aciAps.length > 0);
}

export function strongestSignal(s: ChannelScore): number | null {
  return s.aps.length > 0 ? Math.max(...s.aps.map((ap) => ap.signal)) : null;
}

export interface GraphBar {
  score: ChannelScore;
  x: number;
  y: number;
  width: number;
  height: number;
  occupied: boolean;
  best: boolean;
}

export interface GraphLayout {
  width: number;
  height: number;
  bars: GraphBar[];
}

export const GRAPH_PLOT_HEIGHT = 120;
export const GRAPH_HEIGHT = 138;

/** The bar graph's geometry: which channels it shows and where each bar stands. */
export function graphLayout(plan: BandPlan): GraphLayout {
  const occupied = plan.scores.some((s) => s.aps.length > 0);
  let shown = occupied ? busyChannels(plan) : plan.scores.filter((s) => s.recommendation !== "avoid");
  if (shown.length === 0) shown = plan.scores.slice(0, 14);
  const n = shown.length;
  const barWidth = Math.max(16, Math.min(48, Math.floor(580 / n)));
  const gap = Math.max(2, Math.floor(barWidth * 0.25));
  const bars = shown.map((score, i) => {
    const strongest = strongestSignal(score);
    const height =
      strongest === null ? 6 : Math.min(118, Math.max(8, Math.round(((Math.max(strongest, -100) + 100) * 112) / 70)));
    return {
      score,
      x: 20 + i * (barWidth + gap),
      y: GRAPH_PLOT_HEIGHT - height,
      width: barWidth,
      height,
      occupied: strongest !== null,
      best: score.channel === plan.bestChannel,
    };
  });
  return { width: n * (barWidth + gap) - gap + 40, height: GRAPH_HEIGHT, bars };
}
