import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetTerminalStores, panes, automation, reject, commands, core, desktop } from "../../test/terminalStores";
import type { AutomationScript } from "../../lib/terminal/scripts";
import { useHealthNeighbours } from "../../lib/health/neighbours";
import { LAUNCH_DELAY_MS, LAUNCH_WATCH_MS, launchDeviceFix } from "./deviceFixes";
import { useVaultStore } from "./vaultStore";

beforeEach(() => resetTerminalStores());
afterEach(() => vi.useRealTimers());

describe("health check link", () => {
  it("gives a stable view that follows the store and launches fixes on the active pane", () => {
    const link = useHealthNeighbours.getState().terminal!;
    const first = link.getState();
    expect(first).toEqual({ unlocked: false, connections: [] });
    useVaultStore.setState({ vaultError: "Wrong master password" });
    expect(link.getState()).toBe(first);
    useVaultStore.setState({ status: { exists: true, unlocked: true }, connections: [core] });
    expect(link.getState()).toEqual({ unlocked: true, connections: [core] });
    link.launchRemediation("c1", { id: "fix-x", name: "X", description: "", steps: [] }, () => undefined);
    expect(panes().panes["pane-0"]).toMatchObject({ connectionId: "c1", connecting: true });
    expect(automation().scripts.some((s) => s.id === "fix-x")).toBe(true);
  });
});

describe("device-fix launches", () => {
  const fix: AutomationScript = {
    id: "fix-port",
    name: "Fix",
    description: "",
    steps: [{ id: "1", type: "expect", value: "[#]$", send: "end" }],
  };

  function launch(): ReturnType<typeof vi.fn> {
    vi.useFakeTimers();
    desktop();
    automation().loadScripts();
    const onSettle = vi.fn();
    panes().setActivePaneId("pane-1");
    launchDeviceFix({ connectionId: "c1", script: fix, onSettle });
    return onSettle;
  }

  it("runs 800 ms after the pane connects and settles true when the run completes", async () => {
    const onSettle = launch();
    expect(panes().panes["pane-1"]).toMatchObject({ connectionId: "c1", connecting: true });
    expect(automation().scripts.some((s) => s.id === "fix-port")).toBe(true);
    panes().setConnected("pane-1", true);
    await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS - 1);
    expect(automation().scriptState).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(automation().scriptState?.status).toBe("running");
    panes().appendLog("pane-1", "switch#");
    // Completed only once the last command was taken by the pane.
    expect(onSettle).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    expect(onSettle.mock.calls).toEqual([[true]]);
  });

  it("settles false when the run fails", async () => {
    const onSettle = launch();
    automation().saveScript({ ...fix, steps: [{ id: "1", type: "expect", value: "(", send: "" }] });
    panes().setConnected("pane-1", true);
    await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
    panes().appendLog("pane-1", "x");
    expect(onSettle.mock.calls).toEqual([[false, expect.stringMatching(/^Regex error: /)]]);
  });

  it("a write that fails fails the step and the run, and settles false with the reason", async () => {
    const ipc = desktop({ terminal_write: reject("Pane pane-1 is not connected") });
    automation().loadScripts();
    const onSettle = vi.fn();
    vi.useFakeTimers();
    panes().setActivePaneId("pane-1");
    launchDeviceFix({ connectionId: "c1", script: fix, onSettle });
    panes().setConnected("pane-1", true);
    await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
    panes().appendLog("pane-1", "switch#");
    await vi.advanceTimersByTimeAsync(0);
    expect(commands(ipc).filter((c) => c.cmd === "terminal_write").length).toBe(1);
    expect(automation().scriptState).toEqual({
      scriptId: "fix-port",
      activeStepIndex: 0,
      status: "failed",
      error: "Write failed: Pane pane-1 is not connected",
    });
    expect(onSettle.mock.calls).toEqual([[false, "Write failed: Pane pane-1 is not connected"]]);
  });

  it("an aborted run settles false after the watch runs out, once", async () => {
    const onSettle = launch();
    panes().setConnected("pane-1", true);
    await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
    automation().abortScript();
    await vi.advanceTimersByTimeAsync(LAUNCH_WATCH_MS - 1);
    expect(onSettle).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    automation().runScript("fix-port");
    panes().appendLog("pane-1", "switch#");
    expect(onSettle.mock.calls).toEqual([[false]]);
  });

  it("does nothing when another pane became active meanwhile", async () => {
    const onSettle = launch();
    panes().setConnected("pane-1", true);
    panes().setActivePaneId("pane-0");
    await vi.advanceTimersByTimeAsync(LAUNCH_WATCH_MS * 2);
    expect(automation().scriptState).toBeNull();
    expect(onSettle).not.toHaveBeenCalled();
  });

  it("waits for a later successful connect when the first one fails", async () => {
    const onSettle = launch();
    panes().setConnected("pane-1", false);
    await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
    expect(automation().scriptState).toBeNull();
    panes().setConnected("pane-1", true);
    await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
    expect(automation().scriptState?.scriptId).toBe("fix-port");
    expect(onSettle).not.toHaveBeenCalled();
  });
});
