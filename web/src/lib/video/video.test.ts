import { describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { EMPTY_SPEED_RESULT } from "../speed/result";
import { bandwidthItems } from "./bandwidth";
import { deviceItems, refusalReason, type DeviceFindings } from "./device";
import {
  gradeBandwidth,
  gradeBufferbloat,
  gradeCamera,
  gradeCores,
  gradeJitter,
  gradeLatency,
  gradeLoss,
  gradeMicPeak,
  gradeMtu,
  gradeNat,
  gradeRssi,
  gradeSignalPct,
} from "./grading";
import { videoReportFileName, videoReportMarkdown } from "./markdown";
import { demoNetworkOutcome, mtuItem, networkOutcome, parseLinkQuality, parseReachability, parseStunProbe, platformResults, wifiItem } from "./network";
import { recommendedFixes, scoreVideoCheck, videoFixFor, videoIssues, videoVerdict } from "./scoring";
import { wordsText, type CheckStatus, type PlatformResult, type Translate, type VideoCheckItem, type VideoCheckReport, type Words } from "./types";

// The items carry catalogue keys; the tests read them as an English reader sees them.
const en: Translate = i18n.getFixedT("en");
const say = (words: Words) => wordsText(en, words);
const shown = (i: VideoCheckItem) => {
  const out = { ...i, label: say(i.label), value: say(i.value) };
  if (i.detail !== undefined) out.detail = say(i.detail);
  return out;
};

const DEVICE_IDS = ["camera", "microphone", "speaker", "system"];
const NETWORK_IDS = ["latency", "jitter", "loss", "nat", "wifi", "mtu", "download", "upload", "bufferbloat"];
const item = (id: string, status: CheckStatus, extra: Partial<VideoCheckItem> = {}): VideoCheckItem => ({
  id,
  label: id,
  status,
  value: "v",
  ...extra,
});
const platform = (id: string, status: CheckStatus, reachable = 1, total = 1): PlatformResult => ({
  id,
  label: id,
  status,
  reachable,
  total,
  endpoints: [],
});
const allItems = (status: CheckStatus, overrides: Record<string, CheckStatus> = {}) =>
  [...DEVICE_IDS, ...NETWORK_IDS].map((id) => item(id, overrides[id] ?? status));
const allPlatforms = (status: CheckStatus) => ["zoom", "teams", "meet", "webex"].map((id) => platform(id, status));

describe("grading", () => {
  it.each([
    ["latency", gradeLatency, [150, 150.1, 300, 300.1], ["good", "warn", "warn", "bad"]],
    ["jitter", gradeJitter, [30, 30.5, 50, 51], ["good", "warn", "warn", "bad"]],
    ["loss", gradeLoss, [1, 1.1, 3, 3.1], ["good", "warn", "warn", "bad"]],
    ["bandwidth", gradeBandwidth, [3.8, 3.79, 1.2, 1.19], ["good", "warn", "warn", "bad"]],
    ["bufferbloat", gradeBufferbloat, [30, 31, 100, 101], ["good", "warn", "warn", "bad"]],
    ["rssi", gradeRssi, [-60, -61, -70, -71], ["good", "warn", "warn", "bad"]],
    ["signal %", gradeSignalPct, [70, 69, 45, 44], ["good", "warn", "warn", "bad"]],
    ["mtu", gradeMtu, [1492, 1491, 1400, 1399], ["good", "warn", "warn", "bad"]],
    ["mic peak", gradeMicPeak, [0.02, 0.019, 0.002, 0.0019], ["good", "warn", "warn", "bad"]],
    ["cores", gradeCores, [4, 3, 2, 1], ["good", "warn", "warn", "bad"]],
  ] as const)("%s thresholds", (_name, grade, values, expected) => {
    expect(values.map((v) => grade(v))).toEqual(expected);
    expect([grade(null), grade(Number.NaN), grade(undefined)]).toEqual(["skip", "skip", "skip"]);
  });

  it.each([
    [1280, 720, 30, "good"],
    [1280, 720, 24, "good"],
    [1280, 720, 15, "warn"],
    [640, 480, 30, "warn"],
  ])("camera %sx%s at %s fps is %s", (_w, h, fps, status) => expect(gradeCamera(h, fps)).toBe(status));

  it.each([
    ["open", "good"],
    ["cone", "good"],
    ["restricted", "warn"],
    ["symmetric", "bad"],
    ["blocked", "bad"],
    ["unknown", "skip"],
    ["", "skip"],
  ])("NAT %s is %s", (nat, status) => expect(gradeNat(nat)).toBe(status));
});

describe("score, verdict, issues and fixes", () => {
  it.each([
    ["everything good", allItems("good"), allPlatforms("good"), 100, "Ready for video calls"],
    ["everything good but the upload bad", allItems("good", { upload: "bad" }), allPlatforms("good"), 89, "Ready for video calls"],
    ["everything warn", allItems("warn"), allPlatforms("warn"), 60, "Usable, with caveats"],
    ["latency, jitter and loss bad", allItems("good", { latency: "bad", jitter: "bad", loss: "bad" }), allPlatforms("good"), 68, "Usable, with caveats"],
    ["media capture missing", allItems("good", { camera: "skip", microphone: "skip", speaker: "skip" }), allPlatforms("good"), 100, "Ready for video calls"],
    ["one platform blocked", allItems("good"), [platform("zoom", "bad"), ...allPlatforms("good").slice(1)], 93, "Ready for video calls"],
    ["platforms untested", allItems("good", { upload: "bad" }), allPlatforms("skip"), 88, "Ready for video calls"],
    ["nothing counted", allItems("skip"), [], 0, "Likely to struggle on calls"],
    ["all bad", allItems("bad"), allPlatforms("bad"), 0, "Likely to struggle on calls"],
    ["an unknown id weighs 1", [item("extra", "bad"), item("camera", "good")], [], 50, "Likely to struggle on calls"],
  ])("%s", (_name, items, platforms, score, verdict) => {
    expect(scoreVideoCheck(items, platforms)).toBe(score);
    expect(say(videoVerdict(score))).toBe(verdict);
  });

  it.each([
    [80, "Ready for video calls"],
    [79, "Usable, with caveats"],
    [55, "Usable, with caveats"],
    [54, "Likely to struggle on calls"],
  ])("score %s reads %s", (score, verdict) => expect(say(videoVerdict(score))).toBe(verdict));

  it("lists problems before warnings, keeping their order, with platforms as counted items", () => {
    const items = [item("camera", "warn"), item("latency", "bad"), item("wifi", "skip"), item("jitter", "good"), item("loss", "bad")];
    const issues = videoIssues(items, [platform("zoom", "warn", 1, 2), platform("meet", "good")]);
    expect(issues.map((i) => i.id)).toEqual(["latency", "loss", "camera", "platform-zoom"]);
    expect(shown(issues[3])).toEqual({ id: "platform-zoom", label: "zoom", status: "warn", value: "1/2 reachable" });
  });

  it("gives each piece of advice once, named after the worst issue that needs it", () => {
    const issues = videoIssues([item("latency", "warn"), item("upload", "bad"), item("download", "warn")], [platform("teams", "bad"), platform("zoom", "warn")]);
    const fixes = recommendedFixes(issues);
    expect(fixes.map((f) => f.issue.id)).toEqual(["upload", "platform-teams", "latency", "download"]);
    expect(fixes[1].fix).toBe(videoFixFor("platforms"));
    expect(fixes[2].fix.actionPath).toBe("/path");
    expect(videoFixFor("nat")?.actionPath).toBeUndefined();
    expect(videoFixFor("reach-zoom-zoom.us-443")).toBeUndefined();
    expect(videoFixFor("toString")).toBeUndefined();
  });
});

describe("network items", () => {
  const stun = (servers: unknown[], nat = "cone") => parseStunProbe({ servers, nat });
  const server = (label: string, avg: number | null, extra: Record<string, unknown> = {}) => ({
    label,
    host: `${label}:3478`,
    reachable: avg !== null,
    rttAvgMs: avg,
    rttBestMs: avg === null ? null : avg - 2,
    rttWorstMs: null,
    jitterMs: 4.25,
    lossPct: 0,
    mappedAddr: null,
    ...extra,
  });

  it("takes the fastest answering server and our name for it", () => {
    const out = networkOutcome(stun([server("stun.l.google.com", 48.6), server("stun.cloudflare.com", 19.4)]), [], null);
    expect(out.items.slice(0, 3).map(shown)).toEqual([
      { id: "latency", label: "Latency", status: "good", value: "19 ms", detail: "Round-trip to Cloudflare STUN" },
      { id: "jitter", label: "Jitter", status: "good", value: "4.3 ms" },
      { id: "loss", label: "Packet loss", status: "good", value: "0.0%" },
    ]);
    expect(out.idleRttMs).toBeCloseTo(17.4);
    expect(networkOutcome(stun([server("a", 20, { rttBestMs: null })]), [], null).idleRttMs).toBe(20);
  });

  it("marks the path bad when no STUN server answered, and then bufferbloat cannot be judged", () => {
    const out = networkOutcome(stun([server("a", null), server("b", null)], "blocked"), [], null);
    expect(out.items.slice(0, 3).map((i) => [i.id, i.status, say(i.value)])).toEqual([
      ["latency", "bad", "No response"],
      ["jitter", "bad", "No response"],
      ["loss", "bad", "No response"],
    ]);
    expect(say(out.items[0].detail!)).toBe("STUN/UDP didn't get out — a firewall may be blocking media ports");
    expect(shown(out.items[3])).toEqual({ id: "nat", label: "NAT type", status: "bad", value: "UDP blocked", detail: "Outbound UDP appears blocked" });
    expect(out.idleRttMs).toBeNull();
    const speed = { ...EMPTY_SPEED_RESULT, downMbps: 50, upMbps: 10, latencyMs: 40 };
    expect(shown(bandwidthItems(speed, null, out.idleRttMs)[2])).toEqual({
      id: "bufferbloat",
      label: "Bufferbloat",
      status: "skip",
      value: "—",
      detail: "Needs both idle and loaded latency",
    });
  });

  it("treats malformed probe answers as nothing measured", () => {
    expect(parseStunProbe("nope")).toEqual({ servers: [], nat: "unknown" });
    expect(parseStunProbe({ servers: [null, { reachable: "yes", rttAvgMs: "5" }], nat: 3 })).toEqual({
      servers: [{ label: "", reachable: false, rttAvgMs: null, rttBestMs: null, jitterMs: null, lossPct: null }],
      nat: "unknown",
    });
    expect(parseReachability({})).toEqual([]);
    expect(parseReachability([{ id: "zoom", host: "zoom.us" }, { id: "zoom", host: "zoom.us", port: 443, reachable: true, rttMs: "1" }])).toEqual([
      { id: "zoom", label: "zoom.us", host: "zoom.us", port: 443, proto: "tcp", reachable: true, rttMs: null },
    ]);
    expect(parseLinkQuality(null)).toBeNull();
  });

  it.each([
    ["no link", null, "skip", "Wired / n/a", "No WiFi link — a wired connection is ideal for calls"],
    ["RSSI estimated from a percentage", { wifiSsid: "Home", wifiRssi: -65, wifiSignalPct: 70, wifiRssiEstimated: true, wifiChannel: "6" }, "warn", "-65 dBm (est.)", "Home · ch 6"],
    ["measured RSSI without SSID", { wifiRssi: -55, wifiChannel: "36" }, "good", "-55 dBm", "ch 36"],
    ["RSSI only", { wifiRssi: -75 }, "bad", "-75 dBm", undefined],
    ["percentage only", { wifiSsid: "Cafe", wifiSignalPct: 50 }, "warn", "50%", "Cafe"],
  ])("WiFi: %s", (_name, raw, status, value, detail) => {
    const w = wifiItem(parseLinkQuality(raw));
    expect([w.status, say(w.value), w.detail === undefined ? undefined : say(w.detail)]).toEqual([status, value, detail]);
  });

  it.each([
    [null, "skip", "Not measured", undefined],
    [1500, "good", "1500 B", undefined],
    [1492, "good", "1492 B", "Reduced MTU can fragment media (VPN/tunnel?)"],
    [1400, "warn", "1400 B", "Reduced MTU can fragment media (VPN/tunnel?)"],
  ])("path MTU %s", (pmtu, status, value, detail) => {
    const m = mtuItem(pmtu);
    expect([m.status, say(m.value), m.detail === undefined ? undefined : say(m.detail)]).toEqual([status, value, detail]);
  });

  it("grades each platform by its endpoints", () => {
    const platforms = [
      { id: "zoom", label: "Zoom", endpoints: [{ label: "A", host: "a", port: 443, proto: "tcp" }, { label: "B", host: "b", port: 8801, proto: "tcp" }] },
      { id: "meet", label: "Meet", endpoints: [{ label: "M", host: "m", port: 443, proto: "tcp" }] },
      { id: "none", label: "None", endpoints: [] },
    ];
    const results = parseReachability([
      { id: "zoom", label: "A", host: "a", port: 443, proto: "tcp", reachable: true, rttMs: 30.6 },
      { id: "zoom", label: "B", host: "b", port: 8801, proto: "tcp", reachable: false, rttMs: null },
      { id: "meet", label: "M", host: "m", port: 443, proto: "tcp", reachable: true, rttMs: null },
    ]);
    const [zoom, meet, none] = platformResults(results, platforms);
    expect([zoom.status, zoom.reachable, zoom.total]).toEqual(["warn", 1, 2]);
    expect(zoom.endpoints.map(shown)).toEqual([
      { id: "reach-zoom-a-443", label: "A", status: "good", value: "31 ms", detail: "a:443/tcp" },
      { id: "reach-zoom-b-8801", label: "B", status: "bad", value: "Blocked", detail: "b:8801/tcp" },
    ]);
    expect([meet.status, say(meet.endpoints[0].value)]).toEqual(["good", "Reachable"]);
    expect([none.status, none.total]).toEqual(["skip", 0]);
    expect(platformResults([], platforms).map((p) => [p.status, p.total])).toEqual([["skip", 2], ["skip", 1], ["skip", 0]]);
    expect(videoIssues([], [zoom]).map((i) => say(i.value))).toEqual(["1/2 reachable"]);
  });

  it("shows fixed figures in the preview", () => {
    const demo = demoNetworkOutcome();
    expect(demo.items.map((i) => [i.id, i.status, say(i.value)])).toEqual([
      ["latency", "good", "22 ms"],
      ["jitter", "good", "6.4 ms"],
      ["loss", "good", "0.2%"],
      ["nat", "good", "Cone (P2P OK)"],
      ["wifi", "good", "-52 dBm"],
      ["mtu", "good", "1500 B"],
    ]);
    expect(say(demo.items[0].detail!)).toBe("Round-trip to Google STUN");
    expect(say(demo.items[4].detail!)).toBe("Office-WiFi · ch 36");
    expect(demo.platforms.flatMap((p) => p.endpoints.map((e) => say(e.value)))).toEqual(["31 ms", "31 ms", "31 ms", "31 ms"]);
    expect(demo.platforms.flatMap((p) => p.endpoints.map((e) => say(e.label)))).toEqual([
      "Zoom web/signaling",
      "Teams signaling",
      "Meet signaling",
      "Webex signaling",
    ]);
    expect(demo.idleRttMs).toBe(22);
  });
});

describe("bandwidth items", () => {
  it.each([
    ["no figures, with the speed test's error", null, null, "Locate failed", "Locate failed"],
    ["no figures, no error", null, null, null, "The speed test didn't produce a result"],
    [
      "no figures, offline",
      null,
      null,
      "TypeError: Load failed",
      "The measurement servers could not be reached: check that this computer is online. Details: TypeError: Load failed",
    ],
  ])("%s", (_name, down, up, error, detail) => {
    const items = bandwidthItems({ ...EMPTY_SPEED_RESULT, downMbps: down, upMbps: up }, error, 20);
    expect(items.map(shown)).toEqual([
      { id: "download", label: "Download", status: "skip", value: "—", detail },
      { id: "upload", label: "Upload", status: "skip", value: "—", detail },
      { id: "bufferbloat", label: "Bufferbloat", status: "skip", value: "—" },
    ]);
  });

  it("grades the figures and the latency added under load", () => {
    const [down, up, bloat] = bandwidthItems({ ...EMPTY_SPEED_RESULT, downMbps: 120.4, upMbps: 2.5, latencyMs: 85.6 }, null, 20);
    expect([down.status, say(down.value)]).toEqual(["good", "120 Mbps"]);
    expect(shown(up)).toEqual({ id: "upload", label: "Upload", status: "warn", value: "2.5 Mbps", detail: "What others see of you" });
    expect([bloat.status, say(bloat.value)]).toEqual(["warn", "+66 ms"]);
    const [, , none] = bandwidthItems({ ...EMPTY_SPEED_RESULT, downMbps: 50, latencyMs: 10 }, null, 20);
    expect([none.status, say(none.value)]).toEqual(["good", "+0 ms"]);
  });
});

describe("device items", () => {
  const findings = (f: Partial<DeviceFindings>): DeviceFindings => ({
    capture: true,
    camera: { height: 720, fps: 30, label: "USB Cam" },
    micPeak: 0.05,
    devices: { videoInputs: 1, audioInputs: 1, audioOutputs: 2 },
    cores: 8,
    memoryGb: 16,
    ...f,
  });

  it("describes a working setup", () => {
    expect(deviceItems(findings({})).map(shown)).toEqual([
      { id: "camera", label: "Camera", status: "good", value: "720p · 30 fps", detail: "USB Cam" },
      { id: "microphone", label: "Microphone", status: "good", value: "peak 5%", detail: "Input signal detected" },
      { id: "speaker", label: "Speakers", status: "good", value: "2 outputs" },
      { id: "system", label: "System", status: "good", value: "8 cores · 16 GB", detail: "Enough headroom to encode HD video" },
    ]);
  });

  it.each([
    ["camera 720p at 15 fps", { camera: { height: 720, fps: 15, label: "" } }, 0, "warn", "720p · 15 fps", undefined],
    ["camera without frame rate", { camera: { height: 1080, fps: null, label: "" } }, 0, "warn", "1080p", undefined],
    ["camera without size", { camera: { height: null, fps: null, label: "" } }, 0, "skip", "Not tested", undefined],
    ["camera refused", { camera: { refused: "Permission denied" } }, 0, "bad", "Unavailable", "Permission denied"],
    ["quiet microphone", { micPeak: 0.005 }, 1, "warn", "peak 1%", "Very low input level — check gain or mute"],
    ["silent microphone", { micPeak: 0 }, 1, "bad", "peak 0%", "No input signal — muted or wrong device?"],
    ["microphone not sampled", { micPeak: null }, 1, "skip", "Not tested", undefined],
    ["one output", { devices: { videoInputs: 0, audioInputs: 0, audioOutputs: 1 } }, 2, "good", "1 output", undefined],
    ["no output", { devices: { videoInputs: 0, audioInputs: 0, audioOutputs: 0 } }, 2, "warn", "None found", "No audio output device detected"],
    ["devices not listable", { devices: null }, 2, "skip", "Not enumerable", undefined],
    ["two cores, memory unknown", { cores: 2, memoryGb: null }, 3, "warn", "2 cores", "Limited CPU headroom for video encoding"],
    ["one core", { cores: 1, memoryGb: 4 }, 3, "bad", "1 core · 4 GB", "Limited CPU headroom for video encoding"],
    ["cores unknown", { cores: null }, 3, "skip", "Unknown", undefined],
  ] as const)("%s", (_name, f, index, status, value, detail) => {
    const i = deviceItems(findings(f as Partial<DeviceFindings>))[index];
    expect([i.status, say(i.value), i.detail === undefined ? undefined : say(i.detail)]).toEqual([status, value, detail]);
  });

  it("without media capture skips camera, microphone and speakers but still reads the processor", () => {
    const items = deviceItems(findings({ capture: false }));
    expect(items.map((i) => [say(i.label), i.status, say(i.value)])).toEqual([
      ["Camera", "skip", "Unavailable"],
      ["Microphone", "skip", "Unavailable"],
      ["Speakers", "skip", "Unavailable"],
      ["System", "good", "8 cores · 16 GB"],
    ]);
    expect(say(items[0].detail!)).toBe("Media capture isn't supported in this environment");
  });

  it.each([
    ["NotAllowedError", "Permission denied"],
    ["SecurityError", "Permission denied"],
    ["NotFoundError", "No suitable device found"],
    ["OverconstrainedError", "No suitable device found"],
    ["NotReadableError", "Device is in use by another app"],
    ["AbortError", "Starting the camera was aborted"],
  ])("a refusal %s reads %s", (name, reason) => {
    expect(say(refusalReason(new DOMException("Starting the camera was aborted", name)))).toBe(reason);
  });
});

describe("Markdown report", () => {
  const report = (over: Partial<VideoCheckReport> = {}): VideoCheckReport => ({
    device: [item("camera", "good", { label: "Camera", value: "720p · 30 fps", detail: "USB | Cam\r\nHD" })],
    network: [item("latency", "bad", { label: "Late|ncy", value: "400 ms" }), item("wifi", "warn", { label: "WiFi signal", value: "-65 dBm" })],
    platforms: [platform("zoom", "warn", 1, 2)],
    nat: "cone",
    score: 42,
    generatedAt: Date.UTC(2026, 5, 9, 14, 5),
    ...over,
  });

  it("writes the readiness, issues, escaped tables and fixes", () => {
    const lines = videoReportMarkdown(report(), en).split("\n");
    expect(lines[0]).toBe("# Vorlinde — Video Check");
    expect(lines[2]).toMatch(/^_Generated .*2026.*_$/);
    expect(lines.slice(4)).toEqual([
      "**Readiness:** 42/100 — Likely to struggle on calls",
      "",
      "**Things to check (3):**",
      "- ❌ Late|ncy: 400 ms",
      "- ⚠️ WiFi signal: -65 dBm",
      "- ⚠️ zoom: 1/2 reachable",
      "",
      "## Device",
      "| Check | Result |",
      "| --- | --- |",
      "| ✅ Camera | 720p · 30 fps — USB \\| Cam HD |",
      "",
      "## Network",
      "| Check | Result |",
      "| --- | --- |",
      "| ❌ Late\\|ncy | 400 ms |",
      "| ⚠️ WiFi signal | -65 dBm |",
      "",
      "## Conferencing platforms",
      "| Platform | Result |",
      "| --- | --- |",
      "| ⚠️ zoom | 1/2 reachable |",
      "",
      "## Recommended fixes",
      `- **Late|ncy:** ${say(videoFixFor("latency")!.advice)}`,
      `- **WiFi signal:** ${say(videoFixFor("wifi")!.advice)}`,
      `- **zoom:** ${say(videoFixFor("platforms")!.advice)}`,
      "",
      "_Generated by Vorlinde · https://orvand.net/_",
    ]);
  });

  it("leaves out the issue block and the fixes when all is well", () => {
    const text = videoReportMarkdown(report({ network: [item("skipped", "skip", { label: "MTU" })], platforms: [platform("zoom", "good")], score: 100 }), en);
    expect(text).not.toContain("Things to check");
    expect(text).not.toContain("## Recommended fixes");
    expect(text).toContain("| ➖ MTU | v |");
  });

  it("names the file after the UTC minute", () => {
    expect(videoReportFileName(new Date(Date.UTC(2026, 5, 9, 14, 5, 59)))).toBe("network-kvel-video-2026-06-09-14-05.md");
  });
});
