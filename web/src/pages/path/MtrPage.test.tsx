import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import { hop, update } from "../../test/mtrFixtures";
import { FIREWALL_READY_KEY } from "../../lib/mtr/firewall";
import { initialInterfaceState, useInterfaceStore } from "../../stores/interfaceStore";
import { attachMtrListeners, MTR_HISTORY_KEY, resetMtrStoreForTests, useMtrStore } from "../../stores/mtrStore";
import MtrPage, { TRACE_DRAW_MS } from "./MtrPage";

const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

async function desktop(handlers: Record<string, CommandHandler> = {}): Promise<FakeIpc> {
  const ipc = installFakeIpc({
    start_mtr: () => "192.0.2.7",
    stop_mtr: () => null,
    save_text_file: () => true,
    check_icmp_firewall: () => true,
    fix_icmp_firewall: () => null,
    ...handlers,
  });
  await attachMtrListeners();
  return ipc;
}

const startButton = () => screen.getByRole("button", { name: "Start" });
const commands = (ipc: FakeIpc) => ipc.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));

beforeEach(() => {
  resetMtrStoreForTests();
  useInterfaceStore.setState(initialInterfaceState);
});
afterEach(() => resetMtrStoreForTests());

describe("Path Analysis page", () => {
  it("in the preview shows the ready state and starts nothing", async () => {
    render(<MtrPage />);
    expect(screen.getByText("Ready to trace")).toBeTruthy();
    fireEvent.click(startButton());
    await act(async () => {});
    expect(useMtrStore.getState().running).toBe(false);
  });

  it("draws a running trace's rounds at most once a second and never leaves the last one out", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    try {
      const ipc = await desktop();
      render(<MtrPage />);
      fireEvent.change(screen.getByPlaceholderText("192.0.2.1 or example.com"), { target: { value: "192.0.2.7" } });
      await act(async () => fireEvent.click(startButton()));
      const listing = () => screen.getByTestId("hop-listing").textContent!;
      const round = (n: number) => update(n, [hop(1, { hosts: [`r${n}`] })]);
      // The status line, the chart and the listing show one round, drawn together.
      const drawn = (n: number) => {
        expect(listing()).toContain(`r${n}`);
        expect(screen.getByRole("status").textContent).toContain(`Round ${n}`);
        expect(screen.getByText(n === 1 ? "last 1 round" : `last ${n} rounds`)).toBeTruthy();
      };
      act(() => ipc.emit("mtr://update", round(1)));
      drawn(1);
      act(() => {
        ipc.emit("mtr://update", round(2));
        ipc.emit("mtr://update", round(3));
      });
      drawn(1);
      act(() => vi.advanceTimersByTime(TRACE_DRAW_MS - 1));
      drawn(1);
      act(() => vi.advanceTimersByTime(1));
      drawn(3);
      // Stopped: drawn at once.
      act(() => ipc.emit("mtr://update", round(4)));
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop" })));
      drawn(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it("runs a trace: live status, literal hop lines, CSV export named after the target, stop", async () => {
    const ipc = await desktop();
    render(<MtrPage />);
    fireEvent.change(screen.getByPlaceholderText("192.0.2.1 or example.com"), { target: { value: "a/b/c" } });
    fireEvent.change(screen.getByRole("spinbutton"), { target: { value: "" } });
    await act(async () => fireEvent.click(startButton()));
    expect(ipc.calls.find((c) => c.cmd === "start_mtr")?.args).toEqual({
      target: "a/b/c",
      options: { protocol: "icmp", maxTtl: 0, unprivileged: false },
    });
    expect(screen.getByText("Waiting for the first round…")).toBeTruthy();

    act(() => ipc.emit("mtr://update", update(1, [hop(1, { hosts: ["<b>router</b>"] }), hop(2, { hosts: [], recv: 0 })])));
    expect(screen.getByText("Tracing")).toBeTruthy();
    expect(screen.getByText("Round 1")).toBeTruthy();
    const lines = screen.getByTestId("hop-listing").textContent!;
    expect(lines).toContain(" 1. <b>router</b>");
    expect(lines).not.toContain(" 2. ");
    expect(document.querySelector("b")).toBeNull();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Export CSV/ })));
    const saved = ipc.calls.find((c) => c.cmd === "save_text_file")!;
    expect(saved.args.filename).toBe("mtr-a_b_c.csv");
    expect(String(saved.args.contents).split("\r\n")).toHaveLength(3);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop" })));
    expect(commands(ipc).at(-1)).toBe("stop_mtr");
    expect(screen.getByText("Stopped")).toBeTruthy();
  });

  it("off Windows a privilege failure says how to open ping sockets, never names the capability helper or root, and offers no retry", async () => {
    const ipc = await desktop();
    render(<MtrPage />);
    await act(async () => fireEvent.click(startButton()));
    act(() => ipc.emit("mtr://update", update(1, [hop(1, { lossPct: 100, recv: 0 }), hop(2, { lossPct: 100, recv: 0 })])));
    expect(screen.queryByTestId("timed-out-banner")).toBeNull(); // still running
    act(() => ipc.emit("mtr://error", { message: "Raw sockets were refused (Operation not permitted (os error 1))", needsPrivilege: true }));
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Trace failed");
    expect(alert.textContent).toContain("Raw sockets were refused (Operation not permitted (os error 1))");
    expect(alert.textContent).toContain('sudo sysctl -w net.ipv4.ping_group_range="0 2147483647"');
    expect(alert.textContent).not.toMatch(/vorlinde-netcap|setcap/);
    expect(alert.textContent).not.toMatch(/\broot\b|CAP_NET_RAW/);
    // The backend already fell back to the unprivileged engine: asking for it again cannot help.
    expect(screen.queryByRole("button", { name: "Try unprivileged" })).toBeNull();
    const timedOut = screen.getByTestId("timed-out-banner").textContent!;
    expect(timedOut).toContain("ICMP replies may be blocked");
    expect(timedOut).not.toMatch(/\broot\b|CAP_NET_RAW|raw.socket/i);
    expect(screen.queryByRole("button", { name: "Fix Firewall" })).toBeNull();
  });

  it("marks the hop where the path ends unreachable, and takes it for no time-out", async () => {
    const ipc = await desktop();
    render(<MtrPage />);
    await act(async () => fireEvent.click(startButton()));
    act(() => ipc.emit("mtr://update", update(1, [hop(1, { hosts: ["192.0.2.10"], lossPct: 100, recv: 0, unreachable: true })])));
    expect(screen.getByTestId("hop-listing").textContent).toMatch(/ 1\. 192\.0\.2\.10 .*!H host unreachable/);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop" })));
    expect(screen.queryByTestId("timed-out-banner")).toBeNull();
  });

  it("on Windows a privilege failure offers to run as administrator or to try unprivileged", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(WINDOWS_UA);
    const ipc = await desktop();
    render(<MtrPage />);
    await act(async () => fireEvent.click(startButton()));
    act(() => ipc.emit("mtr://error", { message: "Operation not permitted (os error 1)", needsPrivilege: true }));
    expect(screen.getByRole("alert").textContent).toContain("Run as administrator");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Try unprivileged" })));
    expect(ipc.calls.filter((c) => c.cmd === "start_mtr").at(-1)?.args.options).toMatchObject({ unprivileged: true });
  });

  it("on Windows applies the firewall rule before the first start and refuses to start when it cannot", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(WINDOWS_UA);
    const ipc = await desktop({ check_icmp_firewall: () => false });
    render(<MtrPage />);
    await act(async () => {});
    expect(window.localStorage.getItem(FIREWALL_READY_KEY)).toBeNull();
    await act(async () => fireEvent.click(startButton()));
    expect(commands(ipc)).toEqual(["check_icmp_firewall", "fix_icmp_firewall", "check_icmp_firewall"]);
    expect(
      screen.getByText("Could not apply ICMP firewall rule: Error: rule not found after applying. Try clicking 'Fix Firewall' manually."),
    ).toBeTruthy();

    ipc.handlers.set("check_icmp_firewall", () => true);
    await act(async () => fireEvent.click(startButton()));
    expect(commands(ipc).slice(3)).toEqual(["fix_icmp_firewall", "check_icmp_firewall", "start_mtr"]);
    expect(window.localStorage.getItem(FIREWALL_READY_KEY)).toBe("1");
  });

  it("on Windows an all-timed-out trace offers the firewall fix", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(WINDOWS_UA);
    const ipc = await desktop({ fix_icmp_firewall: () => Promise.reject("firewall rule failed (exit 5)") });
    useMtrStore.setState({ hops: [hop(1, { lossPct: 100, recv: 0 })], round: 3 });
    render(<MtrPage />);
    expect(screen.getByText("All hops timed out — Windows Firewall is likely blocking ICMP")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Fix Firewall" })));
    expect(screen.getByText("firewall rule failed (exit 5)")).toBeTruthy();
    ipc.handlers.set("fix_icmp_firewall", () => null);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Fix Firewall" })));
    expect(screen.getByText("Firewall rule added — run the trace again.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Fix Firewall" })).toBeNull();
  });

  it("saves a trace, shows it from the history panel with the form locked, and closes it", async () => {
    await desktop();
    useMtrStore.setState({ target: "example.net", hops: [hop(1), hop(2)], round: 4, history: [{ round: 4, dest: 3, loss: 0 }] });
    render(<MtrPage />);
    fireEvent.click(screen.getByRole("button", { name: /Save Trace/ }));
    const name = screen.getByPlaceholderText("Trace name...") as HTMLInputElement;
    expect(name.value).toMatch(/^Trace to example\.net \(.+\)$/);
    fireEvent.change(name, { target: { value: "  uplink  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(JSON.parse(window.localStorage.getItem(MTR_HISTORY_KEY)!)[0].name).toBe("uplink");

    fireEvent.click(screen.getByRole("button", { name: /History/ }));
    fireEvent.click(screen.getByText("uplink"));
    expect(screen.getByText("Viewing Historical Trace: example.net (Logged round 4)")).toBeTruthy();
    expect(screen.getByText("The latency chart is not kept for saved or imported traces.")).toBeTruthy();
    expect((screen.getByPlaceholderText("192.0.2.1 or example.com") as HTMLInputElement).disabled).toBe(true);
    expect(startButton().hasAttribute("disabled")).toBe(true);
    expect(screen.queryByRole("button", { name: /Save Trace/ })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: /Close History/ }));
    expect(screen.getByText("Ready to trace")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete trace entry" }));
    expect(screen.getByText("No saved traces")).toBeTruthy();
  });

  it("stops a running trace when the page is left", async () => {
    const ipc = await desktop();
    const view = render(<MtrPage />);
    await act(async () => fireEvent.click(startButton()));
    view.unmount();
    await waitFor(() => expect(commands(ipc).at(-1)).toBe("stop_mtr"));
    expect(useMtrStore.getState().running).toBe(false);
  });
});
