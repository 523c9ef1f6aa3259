/**
 * The speed rating: a grade of the download with a label and a short explanation, marked down
 * when a weak upload would hold the connection back. The texts are fixed English: the health
 * report prints them too.
 */
import { formatMbps, isFiniteNumber } from "./format";

export type SpeedTone = "good" | "warn" | "bad";

export interface SpeedRating {
  label: string;
  blurb: string;
  tone: SpeedTone;
}

const DOWNLOAD_GRADES: ReadonlyArray<{ min: number; rating: SpeedRating }> = [
  { min: 500, rating: { label: "Very fast", blurb: "Handles multi-gig workloads and many devices.", tone: "good" } },
  { min: 100, rating: { label: "Fast", blurb: "Great for 4K streaming and multiple users.", tone: "good" } },
  { min: 25, rating: { label: "Good", blurb: "Comfortable for HD streaming and video calls.", tone: "good" } },
  { min: 5, rating: { label: "Basic", blurb: "Fine for browsing and SD video.", tone: "warn" } },
  { min: -Infinity, rating: { label: "Slow", blurb: "May struggle with streaming and calls.", tone: "bad" } },
];

const TONE_RANK: Record<SpeedTone, number> = { bad: 0, warn: 1, good: 2 };

function uploadTone(upMbps: number): SpeedTone {
  if (upMbps >= 10) return "good";
  if (upMbps >= 2) return "warn";
  return "bad";
}

export function rateSpeed(downMbps: number | null | undefined, upMbps: number | null | undefined): SpeedRating | null {
  if (!isFiniteNumber(downMbps)) return null;
  const grade = DOWNLOAD_GRADES.find((g) => downMbps >= g.min)!.rating;
  if (!isFiniteNumber(upMbps)) return { ...grade };
  const tone = uploadTone(upMbps);
  if (TONE_RANK[tone] >= TONE_RANK[grade.tone]) return { ...grade };
  return {
    label: `${grade.label} down · weak up`,
    blurb:
      `Download is ${grade.label.toLowerCase()} (${formatMbps(downMbps)}) but upload is only ${formatMbps(upMbps)}, ` +
      "which can bottleneck video calls, backups, and large uploads.",
    tone,
  };
}
