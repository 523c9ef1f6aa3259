import { describe, expect, it } from "vitest";
import { render, within } from "@testing-library/react";
import "../../i18n";
import { PREVIEW_REPORT } from "../../lib/health/engine";
import type { HealthReport } from "../../lib/health/types";
import { EMPTY_SPEED_RESULT, type SpeedPhase, type SpeedResult } from "../../lib/speed/result";
import { HealthPrintReport } from "./HealthPrintReport";

const report = (over: Partial<HealthReport> = {}): HealthReport => ({ ...PREVIEW_REPORT, ...over });
const at = new Date(Date.UTC(2025, 2, 7, 14, 5));

function printed(r: HealthReport, extra: { speed?: SpeedResult; phase?: SpeedPhase; error?: string; baseline?: HealthReport } = {}) {
  const { container } = render(
    <HealthPrintReport
      report={r}
      speedResult={extra.speed ?? EMPTY_SPEED_RESULT}
      speedPhase={extra.phase ?? "idle"}
      speedError={extra.error ?? null}
      baseline={extra.baseline ? { report: extra.baseline, capturedAt: at.getTime() } : null}
      generatedAt={at}
      rate={(down) => (down == null ? null : { label: "Fast", tone: "good" })}
    />,
  );
  return within(container.firstChild as HTMLElement);
}

const metric = (view: ReturnType<typeof printed>, label: string) =>
  view.getByText(label, { selector: "td" }).nextElementSibling?.textContent;

describe("printed health report", () => {
  it("shows the tiles, the issues with the translated labels, and the metrics", () => {
    const view = printed(report({ online: false, latencyMs: null, pmtu: 1400, inputErrors: null, outputErrors: 7, publicAnchorFamily: "ipv6" }));
    expect(view.getByText("Health Check Report")).toBeTruthy();
    expect(view.getByText("Local IP")).toBeTruthy();
    expect(view.getByText("3 issues found")).toBeTruthy();
    expect(view.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "No internet connectivity",
      "Physical-layer link errors",
      "Restricted path MTU",
    ]);
    expect(metric(view, "Connectivity")).toBe("Offline (via IPv6)");
    expect(metric(view, "Internet latency")).toBe("—");
    expect(metric(view, "Path MTU")).toBe("1400 B");
    expect(metric(view, "Interface errors")).toBe("0 in · 7 out");
    expect(metric(view, "Interface")).toBe("wlp2s0 · 192.168.1.42");
    expect(metric(view, "HTTP TTFB")).toBe("29 ms");
  });

  it.each<[string, Partial<SpeedResult>, SpeedPhase, string | undefined, Array<[string, string]>]>([
    ["a finished test", { downMbps: 312.4, upMbps: 9.96, latencyMs: 8.6, server: "Milan, IT" }, "done", undefined, [["Download", "312 Mbps"], ["Upload", "10.0 Mbps"], ["Speed latency", "9 ms"], ["Speed rating", "Fast"], ["Speed server", "Milan, IT"]]],
    ["a running test", {}, "upload", undefined, [["Speed test", "in progress…"]]],
    ["a failed test", {}, "done", "locate failed", [["Speed test", "failed (locate failed)"]]],
  ])("speed rows: %s", (_, speed, phase, error, rows) => {
    const view = printed(report(), { speed: { ...EMPTY_SPEED_RESULT, ...speed }, phase, error });
    for (const [label, value] of rows) expect(metric(view, label)).toBe(value);
  });

  it("compares with the baseline, or says nothing changed", () => {
    const same = printed(report(), { baseline: report() });
    expect(same.getByText("No material changes since the baseline.")).toBeTruthy();
    expect(same.getByText(/· Matches baseline$/)).toBeTruthy();

    const changed = printed(report({ latencyMs: 35, pmtu: 1400 }), { baseline: report({ latencyMs: 20 }) });
    expect(changed.getByText(/· 2 changes since baseline$/)).toBeTruthy();
    const rows = changed.getAllByRole("row").slice(-2).map((tr) => [...tr.children].map((td) => td.textContent));
    expect(rows).toEqual([
      ["Internet latency", "20 ms", "35 ms", "Worse"],
      ["Path MTU", "1500 B", "1400 B", "Worse"],
    ]);
  });

  it("is healthy with only a weak signal", () => {
    const view = printed(report({ wifiRssi: -85 }));
    expect(view.getByText("Network looks healthy")).toBeTruthy();
    expect(view.queryAllByRole("listitem")).toHaveLength(0);
  });
});
