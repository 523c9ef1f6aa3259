/** The bandwidth step's items, made of a speed result and the idle round trip of the network step. */
import { formatMbps } from "../speed/format";
import { isUnreachableFailure, type SpeedResult } from "../speed/result";
import { gradeBandwidth, gradeBufferbloat } from "./grading";
import type { VideoCheckItem } from "./types";

export const BANDWIDTH_LIMIT_MS = 60_000;

export function bandwidthItems(result: SpeedResult, speedError: string | null, idleRttMs: number | null): VideoCheckItem[] {
  const { downMbps, upMbps, latencyMs } = result;
  if (downMbps === null && upMbps === null) {
    // A request that found no network is said in plain words; the web view's own text follows.
    const detail =
      speedError === null
        ? "The speed test didn't produce a result"
        : isUnreachableFailure(speedError)
          ? `The measurement servers could not be reached: check that this computer is online. Details: ${speedError}`
          : speedError;
    return [
      { id: "download", label: "Download", status: "skip", value: "—", detail },
      { id: "upload", label: "Upload", status: "skip", value: "—", detail },
      { id: "bufferbloat", label: "Bufferbloat", status: "skip", value: "—" },
    ];
  }
  const download: VideoCheckItem = { id: "download", label: "Download", status: gradeBandwidth(downMbps), value: formatMbps(downMbps) };
  const upload: VideoCheckItem = {
    id: "upload",
    label: "Upload",
    status: gradeBandwidth(upMbps),
    value: formatMbps(upMbps),
    detail: "What others see of you",
  };
  let bufferbloat: VideoCheckItem;
  if (idleRttMs !== null && latencyMs !== null) {
    const added = Math.max(0, latencyMs - idleRttMs);
    bufferbloat = {
      id: "bufferbloat",
      label: "Bufferbloat",
      status: gradeBufferbloat(added),
      value: `+${Math.round(added)} ms`,
      detail: "Latency added while the link is saturated",
    };
  } else {
    bufferbloat = { id: "bufferbloat", label: "Bufferbloat", status: "skip", value: "—", detail: "Needs both idle and loaded latency" };
  }
  return [download, upload, bufferbloat];
}
