import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import "../../i18n";
import { PREVIEW_REPORT } from "../../lib/health/engine";
import { IDLE_SPEED, useHealthNeighbours, type BeamDialogProps, type TerminalView } from "../../lib/health/neighbours";
import type { HealthReport } from "../../lib/health/types";
import { useFixHistoryStore } from "../../stores/fixHistoryStore";
import { useHealthStore } from "../../stores/healthStore";
import { useModeStore } from "../../stores/modeStore";
import { useMtrStore } from "../../stores/mtrStore";
import { installFakeIpc, type CommandHandler } from "../../test/fakeIpc";
import { HealthCheckPanel } from "./HealthCheckPage";

const BUSY = "A health check is already running.";
const T0 = Date.UTC(2025, 2, 7, 14, 5, 30);
const report = (over: Partial<HealthReport> = {}): HealthReport => ({ ...PREVIEW_REPORT, interface: "enp3s0", ...over });

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

function renderPage(handlers: Record<string, CommandHandler> = {}) {
  const ipc = installFakeIpc(handlers);
  const view = render(
    <MemoryRouter initialEntries={["/"]}>
      <HealthCheckPanel />
      <Where />
    </MemoryRouter>,
  );
  return { ipc, view };
}

async function scan() {
  fireEvent.click(screen.getByRole("button", { name: /^(Scan|Rescan)$/ }));
  await act(() => vi.advanceTimersByTimeAsync(2300));
}

const initialHealth = useHealthStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval", "Date"] });
  vi.setSystemTime(T0);
  useHealthStore.setState({ ...initialHealth, phase: "idle", report: null, error: null, baseline: null, autoInterval: null, nextRunAt: null });
  useFixHistoryStore.setState({ history: [] });
  useHealthNeighbours.setState({ speedTest: null, armSwitchDiscovery: null, terminal: null, BeamDialog: null });
  useModeStore.setState({ mode: "guided" });
});
afterEach(() => {
  useHealthStore.getState().stopAuto();
  vi.useRealTimers();
});

describe("Health Check page", () => {
  it("scans, shows the findings with their fixes and advice, and traces the gateway in pro mode", async () => {
    const start = vi.fn(async () => undefined);
    useMtrStore.setState({ running: false, start });
    const { ipc } = renderPage({ health_check: () => report({ online: false, latencyMs: null, dnsOk: false, wifiRssi: -80 }) });
    expect(screen.queryByTestId("verdict")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Scan" }));
    expect(screen.getByText("Reading interfaces…")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(screen.getByText("Checking connectivity…")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1600));
    expect(ipc.calls.filter((c) => c.cmd === "health_check")).toHaveLength(1);

    const verdict = screen.getByTestId("verdict");
    expect(within(verdict).getByText("Found 3 issues to check")).toBeTruthy();
    const row = (key: string) => verdict.querySelector(`[data-finding="${key}"]`) as HTMLElement;
    expect(within(row("offline")).queryByText("Fix this")).toBeTruthy();
    expect(within(row("offline")).getByText(/Check your router power/)).toBeTruthy();
    expect(within(row("dns-fail")).getByText(/Your system cannot resolve domain names/)).toBeTruthy();
    // weak signal: nothing to apply, no recommendation → the fallback advice
    expect(within(row("weak-wifi")).queryByText("Fix this")).toBeNull();
    expect(within(row("weak-wifi")).getByText(/An error occurred/)).toBeTruthy();
    expect(screen.getByTestId("scan-halo").dataset.tone).toBe("warning");
    expect(screen.getByRole("button", { name: "Rescan" })).toBeTruthy();

    fireEvent.click(within(row("offline")).getByText("Trace Gateway"));
    expect(useMtrStore.getState().target).toBe("192.168.1.1");
    // On Linux the backend chooses between the capability helper's raw sockets and the unprivileged engine.
    expect(start).toHaveBeenCalledWith(false);
    expect(screen.getByTestId("where").textContent).toBe("/path");
    expect(useModeStore.getState().mode).toBe("pro");
  });

  it("calls a report with weak Wi-Fi healthy and lists nothing, and renders network text as text", async () => {
    renderPage({ health_check: () => report({ wifiRssi: -80, gateway: "<img src=x onerror=alert(1)>" }) });
    await scan();
    expect(screen.getByText("Your network looks healthy")).toBeTruthy();
    expect(screen.queryByText("Fix this")).toBeNull();
    expect(screen.getByTestId("scan-halo").dataset.tone).toBe("success");
    expect(screen.getAllByText("<img src=x onerror=alert(1)>").length).toBeGreaterThan(0);
    expect(document.querySelector("img")).toBeNull();
  });

  it.each<[string, boolean | undefined, string]>([
    ["wlp2s0", true, "Open Switch Discovery"],
    ["enp3s0", false, "Find switch port"],
    // The kernel's word wins over what a name looks like.
    ["wifi-dock", false, "Find switch port"],
    ["eth1", true, "Open Switch Discovery"],
    // A report from an older copy says nothing: the name is the only clue left.
    ["wlp2s0", undefined, "Open Switch Discovery"],
  ])("without an SSID, %s (wireless: %s) offers %s", async (iface, wireless, action) => {
    const r = report({ wifiSsid: null, wifiRssi: null, interface: iface });
    if (wireless === undefined) delete r.wireless;
    else r.wireless = wireless;
    renderPage({ health_check: () => r });
    await scan();
    const card = document.querySelector('[data-card="gateway"]') as HTMLElement;
    expect(within(card).getByRole("button", { name: action })).toBeTruthy();
  });

  it.each([
    [0, "0 Errs"],
    [1, "1 Err"],
    [7, "7 Errs"],
  ])("counts %i input errors on the packet-drops card as %j", async (inputErrors, badge) => {
    renderPage({ health_check: () => report({ inputErrors }) });
    await scan();
    const card = document.querySelector('[data-card="drops"]') as HTMLElement;
    expect(within(card).getByText(badge)).toBeTruthy();
  });

  it("after a failed run shows the issues form with no rows, no cards, and a disabled baseline button", async () => {
    renderPage({ health_check: () => Promise.reject(BUSY) });
    await scan();
    expect(screen.getByText("Found 0 issues to check")).toBeTruthy();
    expect(screen.queryByText(BUSY)).toBeNull();
    expect(document.querySelector("[data-card]")).toBeNull();
    expect((screen.getByRole("button", { name: "Save as baseline" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId("health-print-report")).toBeNull();
  });

  it("applies a local fix after confirmation and records it; a failure offers Try again", async () => {
    let answer = { fixId: "flush-dns", success: true, exitCode: 0, stdout: "", stderr: "" };
    const { ipc } = renderPage({
      health_check: () => report({ dnsOk: false, dnsMs: null }),
      apply_fix: () => answer,
    });
    await scan();
    fireEvent.click(screen.getByText("Fix this"));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("resolvectl flush-caches")).toBeTruthy();
    expect(
      within(dialog).getByText(
        'nmcli connection modify "<connection of enp3s0>" ipv4.dns 1.1.1.1,8.8.8.8 ipv4.ignore-auto-dns yes && nmcli device reapply enp3s0 || resolvectl dns enp3s0 1.1.1.1 8.8.8.8',
      ),
    ).toBeTruthy();
    const card = dialog.querySelector('[data-fix="flush-dns"]') as HTMLElement;
    // The cache is flushed as the user: the dialog promises no password prompt.
    expect(within(card).queryByText("Requires your administrator password.")).toBeNull();
    fireEvent.click(within(card).getByText("Apply fix"));
    expect(within(card).getByText("Run this command now?")).toBeTruthy();
    fireEvent.click(within(card).getByText("Cancel"));
    fireEvent.click(within(card).getByText("Apply fix"));
    await act(async () => fireEvent.click(within(card).getByText("Confirm")));
    expect(ipc.calls.find((c) => c.cmd === "apply_fix")!.args).toEqual({
      req: { fixId: "flush-dns", interface: null, mtu: null, resolvers: null },
    });
    expect(within(card).getByText("Applied")).toBeTruthy();
    expect(within(card).getByText("exit 0")).toBeTruthy();
    expect(within(card).getByText("Re-run Health Check")).toBeTruthy();
    expect(useFixHistoryStore.getState().history[0]).toMatchObject({ fixId: "flush-dns", command: "resolvectl flush-caches" });

    answer = { fixId: "set-dns-resolver", success: false, exitCode: 126, stdout: "", stderr: "Request dismissed" };
    const second = dialog.querySelector('[data-fix="set-dns-resolver"]') as HTMLElement;
    fireEvent.click(within(second).getByText("Apply fix"));
    expect(within(second).getByText("Changes a persistent system network setting.")).toBeTruthy();
    await act(async () => fireEvent.click(within(second).getByText("Confirm")));
    expect(within(second).getByText("Failed")).toBeTruthy();
    expect(within(second).getByText("exit 126")).toBeTruthy();
    expect(within(second).getByText("Request dismissed")).toBeTruthy();
    fireEvent.click(within(second).getByText("Try again"));
    expect(within(second).getByText("Apply fix")).toBeTruthy();

    fireEvent.click(within(dialog).getAllByText("Close").at(-1)!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each<[string, [boolean, string?], { status: string; output: string }]>([
    ["completed", [true], { status: "success", output: "Automation completed." }],
    // A command the pane never took: the entry is failed and says why.
    [
      "failed on a write",
      [false, "Write failed: Pane pane-1 is not connected"],
      { status: "failed", output: "Automation did not complete: Write failed: Pane pane-1 is not connected" },
    ],
  ])("sets up a device fix against a saved connection and settles its history entry (%s)", async (_name, settled, entry) => {
    let done: ((ok: boolean, reason?: string) => void) | undefined;
    const view: TerminalView = { unlocked: true, connections: [{ id: "c1", name: "core-sw", host: "10.0.0.2", port: 22, protocol: "ssh" }] };
    const launchRemediation = vi.fn((_id: string, _script: unknown, cb: (ok: boolean, reason?: string) => void) => (done = cb));
    const refreshVaultStatus = vi.fn();
    useHealthNeighbours.setState({
      terminal: { getState: () => view, subscribe: () => () => undefined, refreshVaultStatus, launchRemediation },
    });
    renderPage({ health_check: () => report({ collisions: 4 }) });
    await scan();
    // a healthy verdict lists nothing; the dialog is opened for the finding directly
    act(() => useHealthStore.setState({ report: report({ collisions: 4, online: false }) }));
    fireEvent.click(screen.getAllByText("Fix this").at(-1)!);
    const card = screen.getByRole("dialog").querySelector('[data-fix="restart-switch-port"]') as HTMLElement;
    expect(refreshVaultStatus).toHaveBeenCalled();
    expect(within(card).getByText(/interface \{\{port\}\}/)).toBeTruthy();
    fireEvent.click(within(card).getByText("Set up fix"));
    fireEvent.change(within(card).getByLabelText("Device"), { target: { value: "c1" } });
    const apply = within(card).getByText("Apply on device") as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.change(within(card).getByLabelText("Interface / port"), { target: { value: "Gi0/1;reload" } });
    expect(within(card).getByText("Port name contains unsupported characters.")).toBeTruthy();
    fireEvent.change(within(card).getByLabelText("Interface / port"), { target: { value: " Gi1/0/7 " } });
    expect(apply.disabled).toBe(false);
    fireEvent.click(apply);
    expect(launchRemediation.mock.calls[0][0]).toBe("c1");
    expect(launchRemediation.mock.calls[0][1]).toMatchObject({ name: "Remediation: Restart switch port (Gi1/0/7)" });
    expect(useFixHistoryStore.getState().history[0]).toMatchObject({
      title: "Restart the switch port · core-sw (10.0.0.2)",
      command: "enable; configure terminal; interface Gi1/0/7; shutdown; no shutdown; end",
      status: "launched",
    });
    expect(screen.getByTestId("where").textContent).toBe("/terminal");
    act(() => done!(settled[0], settled[1]));
    expect(useFixHistoryStore.getState().history[0]).toMatchObject(entry);
  });

  it("copies and exports the Markdown report", async () => {
    let written = true;
    const { ipc } = renderPage({
      health_check: () => report(),
      copy_text: () => null,
      save_text_file: () => written,
    });
    await scan();
    await act(async () => fireEvent.click(screen.getByText("Copy report")));
    expect((ipc.calls.find((c) => c.cmd === "copy_text")!.args.text as string).startsWith("# Vorlinde — Health Check")).toBe(true);
    expect(screen.getByText("Copied")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByText("Copy report")).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByText("Export")));
    const save = ipc.calls.find((c) => c.cmd === "save_text_file")!;
    expect(save.args.filename).toBe("network-kvel-health-2025-03-07-14-05.md");
    expect(screen.getByText("Report saved.")).toBeTruthy();
    written = false;
    await act(async () => fireEvent.click(screen.getByText("Export")));
    expect(screen.queryByText("Report saved.")).toBeNull();
  });

  it("compares with a saved baseline and counts down the automatic re-check", async () => {
    useHealthStore.setState({ baseline: { report: report({ latencyMs: 20 }), capturedAt: T0 - 86_400_000 } });
    const { view } = renderPage({ health_check: () => report({ latencyMs: 35 }) });
    await scan();
    const card = screen.getByTestId("baseline-card");
    expect(within(card).getByText("1 change since baseline")).toBeTruthy();
    const row = card.querySelector('[data-field="latencyMs"]') as HTMLElement;
    expect(row.dataset.direction).toBe("worse");
    expect(within(row).getByText("20 ms")).toBeTruthy();
    expect(within(row).getByText("35 ms")).toBeTruthy();

    fireEvent.change(screen.getByRole("combobox"), { target: { value: "300" } });
    expect(screen.getByTestId("next-check").textContent).toContain("Next check in 5:00");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByTestId("next-check").textContent).toContain("Next check in 4:59");
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "off" } });
    expect(screen.queryByTestId("next-check")).toBeNull();

    fireEvent.change(screen.getByRole("combobox"), { target: { value: "60" } });
    view.unmount();
    expect(useHealthStore.getState()).toMatchObject({ autoInterval: null, nextRunAt: null });
  });

  it("takes beamed results only when they are a valid report", async () => {
    let deliver: BeamDialogProps["onReceive"] = () => undefined;
    const receive = vi.fn();
    useHealthNeighbours.setState({
      BeamDialog: (p: BeamDialogProps) => {
        deliver = p.onReceive;
        return <div role="dialog">beam</div>;
      },
      speedTest: {
        getState: () => IDLE_SPEED,
        subscribe: () => () => undefined,
        run: async () => undefined,
        cancel: () => undefined,
        receive,
        rate: () => null,
      },
    });
    renderPage();
    const open = () => fireEvent.click(screen.getByText(/Receive Beamed Results|Beam Results/));
    open();
    act(() => deliver("not an object"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useHealthStore.getState().phase).toBe("idle");

    open();
    act(() => deliver({ report: { ...report(), latencyMs: "fast" } }));
    expect(useHealthStore.getState().phase).toBe("idle");
    expect(screen.getByText(/not a valid health report/)).toBeTruthy();

    open();
    act(() => deliver({ report: report({ gateway: "10.9.9.1" }) }));
    expect(useHealthStore.getState()).toMatchObject({ phase: "done", error: null });
    expect(useHealthStore.getState().report?.gateway).toBe("10.9.9.1");
    expect(receive).not.toHaveBeenCalled();

    open();
    const speedResult = { downMbps: 200, upMbps: 40, latencyMs: 9, retransPct: 0.1, server: "Paris, FR", serverCountry: "FR" };
    act(() => deliver({ report: report(), speedResult }));
    expect(receive).toHaveBeenCalledWith(speedResult);
  });
});
