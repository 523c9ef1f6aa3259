import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import i18n, { switchLanguage } from "../../i18n";
import { bandwidthItems } from "../../lib/video/bandwidth";
import { deviceItems } from "../../lib/video/device";
import { EMPTY_SPEED_RESULT } from "../../lib/speed/result";
import type { CheckStatus, PlatformResult, VideoCheckItem, VideoCheckReport } from "../../lib/video/types";
import { useModeStore } from "../../stores/modeStore";
import { useSpeedTestStore } from "../../stores/speedTestStore";
import { useVideoCheckStore } from "../../stores/videoCheckStore";
import { installFakeIpc } from "../../test/fakeIpc";
import { VideoCheck } from "./VideoCheck";

const initial = useVideoCheckStore.getInitialState();
const item = (id: string, label: string, status: CheckStatus, value: string, detail?: string): VideoCheckItem => ({ id, label, status, value, detail });
const platform = (id: string, label: string, status: CheckStatus, reachable: number, total: number): PlatformResult => ({
  id,
  label,
  status,
  reachable,
  total,
  endpoints: [item(`reach-${id}`, `${label} signaling`, reachable > 0 ? "good" : "bad", reachable > 0 ? "20 ms" : "Blocked")],
});

function report(over: Partial<VideoCheckReport> = {}): VideoCheckReport {
  return {
    device: [item("camera", "Camera", "good", "720p · 30 fps"), item("microphone", "Microphone", "skip", "Not tested")],
    network: [item("latency", "Latency", "bad", "420 ms", "Round-trip to Google STUN"), item("wifi", "<b>WiFi</b>", "warn", "-65 dBm (est.)")],
    platforms: [platform("zoom", "Zoom", "good", 1, 1), platform("teams", "Microsoft Teams", "bad", 0, 1)],
    nat: "cone",
    score: 61,
    generatedAt: Date.UTC(2026, 5, 9, 14, 5),
    ...over,
  };
}

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

function renderPage() {
  return render(
    <MemoryRouter initialEntries={["/video"]}>
      <Routes>
        <Route path="/video" element={<VideoCheck />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => useVideoCheckStore.setState(initial, true));
afterEach(() => {
  useVideoCheckStore.setState(initial, true);
  useSpeedTestStore.setState(useSpeedTestStore.getInitialState(), true);
  vi.useRealTimers();
});

describe("Video Check page", () => {
  it("idle: explains the check and starts it", () => {
    const run = vi.fn(async () => undefined);
    useVideoCheckStore.setState({ run });
    renderPage();
    expect(screen.getByText("Device")).toBeTruthy();
    expect(screen.getByText("Platforms")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Run video check" }));
    expect(run).toHaveBeenCalledOnce();
  });

  it("running: the step with its hint, the level bar, the step bar and cancel", () => {
    useVideoCheckStore.setState({ phase: "running", step: "device", micLevel: 0.2 });
    renderPage();
    expect(screen.getByText("Testing camera and microphone…")).toBeTruthy();
    expect(screen.getByText("No camera preview")).toBeTruthy();
    expect(screen.getByTestId("mic-level").style.width).toBe("64%");
    act(() => useVideoCheckStore.setState({ micLevel: 0.9 }));
    expect(screen.getByTestId("mic-level").style.width).toBe("100%");

    act(() => {
      useVideoCheckStore.setState({ step: "bandwidth" });
      useSpeedTestStore.setState({ phase: "download", liveDown: 142.6, liveUp: 0 });
    });
    expect(screen.getByText("143")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.getByText("Download…")).toBeTruthy();
    expect(screen.getAllByTestId("step-segment").map((s) => s.dataset.filled === "true")).toEqual([true, true, true]);

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(useVideoCheckStore.getState()).toMatchObject({ phase: "idle", report: null });
  });

  it("failed: the error text and a way to try again", () => {
    const run = vi.fn(async () => undefined);
    useVideoCheckStore.setState({ phase: "done", error: "Media broke", run });
    renderPage();
    expect(screen.getByText("The video check could not finish")).toBeTruthy();
    expect(screen.getByText("Media broke")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(run).toHaveBeenCalledOnce();
  });

  it("report: score, fixes with tool links, items as text, platforms", () => {
    useModeStore.setState({ mode: "guided" });
    useVideoCheckStore.setState({ phase: "done", report: report() });
    renderPage();
    const ring = screen.getByTestId("score-ring");
    expect(ring.dataset.band).toBe("warn");
    expect(within(ring).getByText("Usable, with caveats")).toBeTruthy();
    const fixes = screen.getByTestId("recommended-fixes");
    expect(within(fixes).getByText("3 recommended fixes")).toBeTruthy();
    expect(within(fixes).getAllByRole("listitem").map((li) => li.firstChild!.firstChild!.textContent)).toEqual([
      "Latency: 420 ms",
      "Microsoft Teams: 0/1 reachable",
      "<b>WiFi</b>: -65 dBm (est.)",
    ]);
    expect(within(screen.getByTestId("item-wifi")).getByText("<b>WiFi</b>")).toBeTruthy();
    expect(within(screen.getByTestId("item-microphone")).getByText("N/A")).toBeTruthy();
    expect(within(screen.getByTestId("item-latency")).getByText("Problem")).toBeTruthy();
    expect(within(screen.getByTestId("platform-teams")).getByText("0 of 1 endpoints reachable")).toBeTruthy();
    expect(within(screen.getByTestId("platform-teams")).getByText("Blocked").className).toContain("text-destructive");

    fireEvent.click(screen.getByRole("button", { name: /Trace path/ }));
    expect(screen.getByTestId("where").textContent).toBe("/path");
    expect(useModeStore.getState().mode).toBe("pro");
  });

  it("a report without issues is all clear", () => {
    useVideoCheckStore.setState({
      phase: "done",
      report: report({ network: [item("latency", "Latency", "good", "20 ms")], platforms: [platform("zoom", "Zoom", "good", 1, 1)], score: 100 }),
    });
    renderPage();
    expect(screen.getByText("Nothing to fix: this device and network are ready for video calls.")).toBeTruthy();
    expect(screen.queryByText(/recommended fix/)).toBeNull();
  });

  it.each([
    ["saved", () => true, "Report saved."],
    ["cancelled", () => false, null],
    [
      "failed",
      () => {
        throw "disk full";
      },
      "Couldn't save the report.",
    ],
  ])("save .md %s", async (_name, answer, message) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(Date.UTC(2026, 5, 9, 14, 5, 30)));
    const ipc = installFakeIpc({ save_text_file: answer });
    useVideoCheckStore.setState({ phase: "done", report: report() });
    renderPage();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save .md" })));
    const call = ipc.calls.find((c) => c.cmd === "save_text_file")!;
    expect(call.args.filename).toBe("network-kvel-video-2026-06-09-14-05.md");
    expect(String(call.args.contents)).toContain("**Readiness:** 61/100 — Usable, with caveats");
    if (message) expect(screen.getByText(message)).toBeTruthy();
    else expect(screen.queryByRole("status")).toBeNull();
  });

  it("copy shows Copied for two seconds; a failure says so", async () => {
    vi.useFakeTimers();
    const ipc = installFakeIpc({ copy_text: () => null });
    useVideoCheckStore.setState({ phase: "done", report: report() });
    renderPage();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy report" })));
    expect(String(ipc.calls.find((c) => c.cmd === "copy_text")!.args.text)).toMatch(/^# Vorlinde — Video Check/);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(2_000));
    expect(screen.getByRole("button", { name: "Copy report" })).toBeTruthy();

    ipc.handlers.set("copy_text", () => {
      throw "blocked";
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy report" })));
    expect(screen.getByText("Couldn't copy the report.")).toBeTruthy();
  });

  it.each([
    [80, "✓"],
    [79, "!"],
  ])("prints score %s with the %s pill", (score, mark) => {
    useVideoCheckStore.setState({ phase: "done", report: report({ score }) });
    renderPage();
    const print = screen.getByTestId("video-print-report");
    const pill = within(print).getByText(new RegExp(`^${score}/100 — `));
    expect(pill.textContent!.startsWith(mark)).toBe(true);
    expect(within(print).getAllByText("Fail")).toHaveLength(2);
    expect(within(print).getByText("0/1 reachable")).toBeTruthy();
  });

  it("shows the items, verdict, badges, advice and copied report in the chosen language; network words stay as they came", async () => {
    const ipc = installFakeIpc({ copy_text: () => null });
    const device = deviceItems({
      capture: true,
      camera: { height: 720, fps: 30, label: "<i>USB Cam</i>" },
      micPeak: 0,
      devices: { videoInputs: 1, audioInputs: 1, audioOutputs: 2 },
      cores: 8,
      memoryGb: null,
    });
    const network = bandwidthItems(EMPTY_SPEED_RESULT, "TypeError: Load failed", null);
    useVideoCheckStore.setState({ phase: "done", report: report({ device, network, score: 40 }) });
    await switchLanguage("de");
    try {
      renderPage();
      const mic = within(screen.getByTestId("item-microphone"));
      expect(mic.getByText("Mikrofon")).toBeTruthy();
      expect(mic.getByText("Spitze 0 %")).toBeTruthy();
      expect(mic.getByText("Kein Eingangssignal — stummgeschaltet oder falsches Gerät?")).toBeTruthy();
      expect(mic.getByText("Problem")).toBeTruthy();
      expect(within(screen.getByTestId("item-speaker")).getByText("2 Ausgänge")).toBeTruthy();
      expect(within(screen.getByTestId("item-system")).getByText("8 Kerne")).toBeTruthy();
      expect(within(screen.getByTestId("item-camera")).getByText("<i>USB Cam</i>")).toBeTruthy();
      expect(within(screen.getByTestId("item-download")).getByText(
        "Die Messserver waren nicht erreichbar: Prüfen Sie, ob dieser Computer online ist. Details: TypeError: Load failed",
      )).toBeTruthy();
      expect(within(screen.getByTestId("item-bufferbloat")).getByText("k. A.")).toBeTruthy();
      expect(within(screen.getByTestId("score-ring")).getByText("Anrufe werden wahrscheinlich holpern")).toBeTruthy();
      expect(within(screen.getByTestId("recommended-fixes")).getByText(/^Mikrofon: Spitze 0 %$/)).toBeTruthy();
      expect(within(screen.getByTestId("video-print-report")).getByText("Kein Eingangssignal", { exact: false })).toBeTruthy();

      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Bericht kopieren" })));
      const copied = String(ipc.calls.find((c) => c.cmd === "copy_text")!.args.text);
      expect(copied).toContain("**Bereitschaft:** 40/100 — Anrufe werden wahrscheinlich holpern");
      expect(copied).toContain("| ❌ Mikrofon | Spitze 0 % — Kein Eingangssignal — stummgeschaltet oder falsches Gerät? |");
      expect(copied).toContain("| ✅ Kamera | 720p · 30 fps — <i>USB Cam</i> |");

      // The test environment has no audio output; the speaker test says so in the chosen language.
      fireEvent.click(screen.getByRole("button", { name: "Lautsprecher testen" }));
      expect(screen.getByRole("status").textContent).toBe("In dieser Umgebung ist keine Audioausgabe verfügbar.");
    } finally {
      await i18n.changeLanguage("en");
    }
  });

  it("leaving stops a running check but keeps a finished report", () => {
    useVideoCheckStore.setState({ phase: "running", step: "network" });
    const first = renderPage();
    first.unmount();
    expect(useVideoCheckStore.getState().phase).toBe("idle");

    useVideoCheckStore.setState({ phase: "done", report: report() });
    renderPage().unmount();
    expect(useVideoCheckStore.getState()).toMatchObject({ phase: "done", report: expect.objectContaining({ score: 61 }) });
  });
});
