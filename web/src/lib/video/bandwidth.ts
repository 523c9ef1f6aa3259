/** The bandwidth step's items, made of a speed result and the idle round trip of the network step. */
import { formatMbps } from "../speed/format";
import { isUnreachableFailure, type SpeedResult } from "../speed/result";
import { gradeBandwidth, gradeBufferbloat } from "./grading";
import { msg, type VideoCheckItem, type Words } from "./types";

export const BANDWIDTH_LIMIT_MS = 60_000;

const DOWNLOAD = msg("video.item.label.download");
const UPLOAD = msg("video.item.label.upload");
const BUFFERBLOAT = msg("video.item.label.bufferbloat");

export function bandwidthItems(result: SpeedResult, speedError: string | null, idleRttMs: number | null): VideoCheckItem[] {
  const { downMbps, upMbps, latencyMs } = result;
  if (downMbps === null && upMbps === null) {
    // A request that found no network is said in plain words; the web view's own text follows.
    const detail: Words =
      speedError === null
        ? msg("video.item.noSpeedResult")
        : isUnreachableFailure(speedError)
          ? msg("video.item.serversUnreachable", { details: speedError })
          : speedError;
    return [
      { id: "download", label: DOWNLOAD, status: "skip", value: "—", detail },
      { id: "upload", label: UPLOAD, status: "skip", value: "—", detail },
      { id: "bufferbloat", label: BUFFERBLOAT, status: "skip", value: "—" },
    ];
  }
  const download: VideoCheckItem = { id: "download", label: DOWNLOAD, status: gradeBandwidth(downMbps), value: formatMbps(downMbps) };
  const upload: VideoCheckItem = {
    id: "upload",
    label: UPLOAD,
    status: gradeBandwidth(upMbps),
    value: formatMbps(upMbps),
    detail: msg("video.item.uploadDetail"),
  };
  let bufferbloat: VideoCheckItem;
  if (idleRttMs !== null && latencyMs !== null) {
    const added = Math.max(0, latencyMs - idleRttMs);
    bufferbloat = {
      id: "bufferbloat",
      label: BUFFERBLOAT,
      status: gradeBufferbloat(added),
      value: `+${Math.round(added)} ms`,
      detail: msg("video.item.bufferbloatDetail"),
    };
  } else {
    bufferbloat = { id: "bufferbloat", label: BUFFERBLOAT, status: "skip", value: "—", detail: msg("video.item.bufferbloatNeedsBoth") };
  }
  return [download, upload, bufferbloat];
}
