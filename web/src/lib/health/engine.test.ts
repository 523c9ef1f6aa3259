import { describe, expect, it } from "vitest";
import {
  BASELINE_FIELDS,
  PREVIEW_REPORT,
  changedFields,
  compareToBaseline,
  deriveFindings,
  findingLabels,
  isHealthy,
  latencyTone,
  parseBaseline,
} from "./engine";
import type { HealthReport } from "./types";

const report = (over: Partial<HealthReport> = {}): HealthReport => ({ ...PREVIEW_REPORT, ...over });
const keys = (r: HealthReport, speed?: { retransPct: number | null }) => deriveFindings(r, speed).map((f) => f.key);

describe("findings, verdict and latency tone", () => {
  it.each<[string, Partial<HealthReport>, string[], boolean, string]>([
    ["a clean report", {}, [], true, "good"],
    ["latency exactly 150", { latencyMs: 150 }, [], true, "warn"],
    ["latency 150.5", { latencyMs: 150.5 }, ["high-latency"], false, "bad"],
    ["latency exactly 60", { latencyMs: 60 }, [], true, "good"],
    ["offline with latency 400", { online: false, latencyMs: 400 }, ["offline"], false, "bad"],
    ["online without a latency", { latencyMs: null }, [], true, "bad"],
    ["DNS failing", { dnsOk: false }, ["dns-fail"], false, "good"],
    ["weak signal without an SSID", { wifiSsid: null, wifiRssi: -71 }, [], true, "good"],
    ["weak signal with an empty SSID", { wifiSsid: "", wifiRssi: -71 }, [], true, "good"],
    ["weak signal with an SSID", { wifiRssi: -71 }, ["weak-wifi"], true, "good"],
    ["signal exactly -70", { wifiRssi: -70 }, [], true, "good"],
    ["Half-Duplex", { linkDuplex: "Half-Duplex" }, ["half-duplex"], true, "good"],
    ["Linux Half", { linkDuplex: "Half" }, ["half-duplex"], true, "good"],
    ["full-duplex", { linkDuplex: "full-duplex" }, [], true, "good"],
    ["one collision, null input errors", { inputErrors: null, outputErrors: 0, collisions: 1 }, ["link-errors"], true, "good"],
    ["all counters null", { inputErrors: null, outputErrors: null, collisions: null }, [], true, "good"],
    ["path MTU 1500", { pmtu: 1500 }, [], true, "good"],
    ["path MTU 1492", { pmtu: 1492 }, ["restricted-mtu"], true, "good"],
    ["path MTU null", { pmtu: null }, [], true, "good"],
    ["TTFB exactly 500", { httpTtfbMs: 500 }, [], true, "good"],
    ["TTFB 500.1", { httpTtfbMs: 500.1 }, ["high-ttfb"], true, "good"],
    [
      "every rule at once, in rule order",
      { online: false, dnsOk: false, wifiRssi: -80, linkDuplex: "half", outputErrors: 3, pmtu: 1400, httpTtfbMs: 900 },
      ["offline", "dns-fail", "weak-wifi", "half-duplex", "link-errors", "restricted-mtu", "high-ttfb"],
      false,
      "bad",
    ],
  ])("%s", (_, over, expected, healthy, tone) => {
    const r = report(over);
    expect(keys(r)).toEqual(expected);
    expect(isHealthy(r)).toBe(healthy);
    expect(latencyTone(r.latencyMs, r.online)).toBe(tone);
    if (!healthy) expect(expected.length).toBeGreaterThan(0);
  });

  it("carries severities and English labels", () => {
    const found = deriveFindings(report({ online: false, pmtu: 1400, wifiRssi: -90 }));
    expect(found).toEqual([
      { key: "offline", severity: "critical", label: "No internet connectivity" },
      { key: "weak-wifi", severity: "warning", label: "Weak WiFi signal" },
      { key: "restricted-mtu", severity: "info", label: "Restricted path MTU" },
    ]);
  });

  it.each<[string, { retransPct: number | null } | undefined, string[]]>([
    ["retransmissions 2.5 come last", { retransPct: 2.5 }, ["restricted-mtu", "high-retransmits"]],
    ["exactly 2", { retransPct: 2 }, ["restricted-mtu"]],
    ["unknown", { retransPct: null }, ["restricted-mtu"]],
    ["no speed result", undefined, ["restricted-mtu"]],
  ])("speed result: %s", (_, speed, expected) => {
    expect(keys(report({ pmtu: 1400 }), speed)).toEqual(expected);
  });

  it("labels a missing report as incomplete and never healthy", () => {
    expect(findingLabels(null)).toEqual(["Health check did not complete"]);
    expect(isHealthy(null)).toBe(false);
    expect(findingLabels(report({ dnsOk: false }))).toEqual(["DNS resolution is failing"]);
  });
});

describe("baseline comparison", () => {
  it("finds nothing changed when a report meets itself", () => {
    const rows = compareToBaseline(PREVIEW_REPORT, PREVIEW_REPORT);
    expect(rows.map((r) => r.key)).toEqual(BASELINE_FIELDS.map((f) => f.field));
    expect(rows).toHaveLength(18);
    expect(rows.every((r) => !r.changed && r.direction === "neutral")).toBe(true);
    expect(changedFields(rows)).toEqual([]);
  });

  it.each<[string, Partial<HealthReport>, Partial<HealthReport>, string, string, boolean, string]>([
    ["latencyMs", { latencyMs: 20 }, { latencyMs: 35 }, "20 ms", "35 ms", true, "worse"],
    ["latencyMs", { latencyMs: 35 }, { latencyMs: 12.46 }, "35 ms", "12.5 ms", true, "better"],
    ["latencyMs", { latencyMs: null }, { latencyMs: 35 }, "—", "35 ms", true, "neutral"],
    ["pmtu", { pmtu: 1500 }, { pmtu: 1400 }, "1500 B", "1400 B", true, "worse"],
    ["wifiSignalPct", { wifiSignalPct: 60 }, { wifiSignalPct: 80 }, "60%", "80%", true, "better"],
    ["wifiRssi", { wifiRssi: -60 }, { wifiRssi: -50 }, "-60 dBm", "-50 dBm", true, "neutral"],
    ["inputErrors", { inputErrors: 0 }, { inputErrors: 3 }, "0", "3", true, "worse"],
    ["online", { online: null as unknown as boolean }, { online: true }, "—", "Online", true, "neutral"],
    ["online", { online: true }, { online: false }, "Online", "Offline", true, "worse"],
    ["dnsOk", { dnsOk: false }, { dnsOk: true }, "Failing", "OK", true, "better"],
    ["gateway", { gateway: undefined as unknown as string }, { gateway: null }, "—", "—", false, "neutral"],
    ["gateway", { gateway: "" }, { gateway: "10.0.0.1" }, "—", "10.0.0.1", true, "neutral"],
    ["linkDuplex", { linkDuplex: "Full" }, { linkDuplex: "Half" }, "Full", "Half", true, "neutral"],
  ])("%s: %j → %j", (field, before, after, beforeText, afterText, changed, direction) => {
    const rows = compareToBaseline(report(before), report(after));
    const row = rows.find((r) => r.key === field)!;
    expect(row).toMatchObject({ before: beforeText, after: afterText, changed, direction });
    expect(changedFields(rows).map((r) => r.key)).toEqual(changed ? [field] : []);
  });
});

describe("stored baseline", () => {
  it.each<[string, string | null, boolean]>([
    ["a valid baseline", JSON.stringify({ report: PREVIEW_REPORT, capturedAt: 1700000000000 }), true],
    ["capturedAt as text", JSON.stringify({ report: PREVIEW_REPORT, capturedAt: "1700000000000" }), false],
    ["no report", JSON.stringify({ capturedAt: 1 }), false],
    ["a null report", JSON.stringify({ report: null, capturedAt: 1 }), false],
    ["an array", "[]", false],
    ["unparsable text", "{oops", false],
    ["nothing stored", null, false],
  ])("%s", (_, stored, taken) => {
    const parsed = parseBaseline(stored);
    expect(parsed !== null).toBe(taken);
  });
});
