import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import "../../i18n";
import { PREVIEW_REPORT } from "../../lib/health/engine";
import type { CheckOutcome, CheckResult } from "../../lib/remote/protocol";
import { INBOX_KEY, useRemoteCheckStore, type InboxEntry } from "../../stores/remoteCheckStore";
import { CheckOutcomeCard } from "./CheckResultView";
import InboxPage from "./InboxPage";
import { RemoteCheckWorkerPanel } from "./RemoteCheckWorkerPanel";

vi.mock("qrcode", () => ({ toDataURL: vi.fn(async () => { throw new Error("no canvas"); }) }));

const hop = (ttl: number, hosts: string[], recv: number, lossPct = 0) => ({ ttl, hosts, sent: 3, recv, lossPct, lastMs: 4.4, avgMs: 5.6, bestMs: 1, worstMs: 9, stddevMs: 1, jitterMs: 1 });
const RESULT: CheckResult = {
  v: 1,
  requestId: "r1",
  worker: { label: "Ana", os: "Windows", appVersion: "0.1.53" },
  completedAt: Date.UTC(2026, 0, 5, 9, 30),
  outcomes: [{ kind: "speed", speed: { downMbps: 123.45, upMbps: 9.87, latencyMs: 12.6, retransPct: null, server: null, serverCountry: null } }],
};

beforeEach(() => useRemoteCheckStore.setState({ inbox: [], workerPanelOpen: false, workerPhase: "idle", workerRequest: null, workerError: null, workerSession: null }));
afterEach(() => useRemoteCheckStore.getState().stopInboxPolling());

describe("InboxPage", () => {
  it("creates a request from the toggles and hands over the link with the same-device warning", async () => {
    render(<InboxPage />);
    expect(screen.getByText("No checks yet")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: /Request a check/ })[0]);
    const dialog = screen.getByRole("dialog", { name: "Request a network check" });
    const toggle = (name: string) => fireEvent.click(within(dialog).getByRole("switch", { name: new RegExp(name) }));
    toggle("Health check");
    toggle("Speed test");
    expect(within(dialog).getByText("0 checks selected")).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Create check link" }) as HTMLButtonElement).disabled).toBe(true);
    toggle("Path trace");
    expect(within(dialog).getByText("1 check selected")).toBeTruthy();
    fireEvent.change(within(dialog).getByDisplayValue("1.1.1.1"), { target: { value: "   " } });
    fireEvent.change(within(dialog).getByPlaceholderText("IT — Acme Corp"), { target: { value: "  " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create check link" }));
    expect(await within(dialog).findByText("Send this to your worker")).toBeTruthy();
    const [entry] = useRemoteCheckStore.getState().inbox;
    expect(entry).toMatchObject({ battery: [{ kind: "mtr", target: "1.1.1.1" }], status: "waiting" });
    expect(entry).not.toHaveProperty("note");
    expect(within(dialog).getByTestId("check-link").textContent).toBe(`kvel://check?id=${entry.id}&v=1#k=${entry.key}`);
    expect(within(dialog).getByRole("note").textContent).toMatch(/same-device demo mode/);
    expect(await within(dialog).findByText("Couldn't render QR — use the link below.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: /New request/ }));
    expect(within(dialog).getByText("1 check selected")).toBeTruthy();
  });

  it("shows entries by status, opens one result at a time and removes without opening", () => {
    const base = { createdAt: 1, battery: [{ kind: "health" as const }], key: "k" };
    const entries: InboxEntry[] = [
      { ...base, id: "a", status: "received", result: RESULT, note: "Home <b>office</b>" },
      { ...base, id: "b", status: "error", error: "Rejected: unsupported result version" },
      { ...base, id: "c", status: "waiting" },
    ];
    localStorage.setItem(INBOX_KEY, JSON.stringify(entries));
    useRemoteCheckStore.setState({ inbox: entries });
    render(<InboxPage />);
    expect(screen.getByText("1 waiting · 1 received")).toBeTruthy();
    expect(screen.getByText("Rejected: unsupported result version")).toBeTruthy();
    expect(screen.getByText(/Home <b>office<\/b>/)).toBeTruthy();
    fireEvent.click(screen.getByText("Results in"));
    expect(screen.getByText("Ana")).toBeTruthy();
    expect(screen.getByText("123 Mbps")).toBeTruthy();
    fireEvent.click(screen.getByText("Results in"));
    expect(screen.queryByText("Ana")).toBeNull();
    fireEvent.click(within(document.querySelector('[data-entry="b"]') as HTMLElement).getByRole("button", { name: "Remove" }));
    expect(useRemoteCheckStore.getState().inbox.map((e) => e.id)).toEqual(["a", "c"]);
    fireEvent.click(screen.getByRole("button", { name: "Clear received" }));
    expect(useRemoteCheckStore.getState().inbox.map((e) => e.id)).toEqual(["c"]);
  });
});

describe("CheckOutcomeCard", () => {
  it.each<[string, CheckOutcome, string[], string[]]>([
    [
      "a trace of one round",
      { kind: "mtr", target: "1.1.1.1", targetIp: "1.1.1.1", round: 1, hops: [hop(1, ["10.0.0.1"], 3), hop(2, [], 0, 100), hop(3, ["9.9.9.9"], 2, 33.4)] },
      ["Path trace", "1 round", "10.0.0.1", "9.9.9.9", "33%", "4 ms", "6 ms"],
      ["100%"],
    ],
    ["a trace of two rounds", { kind: "mtr", target: "t", targetIp: null, round: 2, hops: [] }, ["2 rounds"], ["(null)"]],
    [
      "an unhealthy check",
      { kind: "health", report: { ...PREVIEW_REPORT, online: false, dnsOk: false }, speed: null, verdict: "issues", issues: ["No internet"] },
      ["Found 1 thing to check", "No internet", "Offline", "Failing"],
      ["Download"],
    ],
    [
      "a healthy check with speed",
      { kind: "health", report: PREVIEW_REPORT, speed: { ...RESULT.outcomes[0], downMbps: 45.25, upMbps: null } as never, verdict: "healthy", issues: [] },
      ["Network looks healthy", "Online", "45.3 Mbps", "—"],
      ["Found"],
    ],
    ["an error", { kind: "error", taskKind: "mtr", message: "Path trace needs the desktop app." }, ["Could not run", "Path trace needs the desktop app."], []],
  ])("shows %s", (_name, outcome, shown, hidden) => {
    const { container } = render(<CheckOutcomeCard outcome={outcome} />);
    for (const text of shown) expect(container.textContent).toContain(text);
    for (const text of hidden) expect(container.textContent).not.toContain(text);
  });
});

describe("RemoteCheckWorkerPanel", () => {
  it.each([
    [{ from: "IT — Acme" }, "From IT — Acme"],
    [{}, "From your IT team"],
  ])("a ready request %j is introduced as %s", (extra, badge) => {
    useRemoteCheckStore.setState({
      workerPanelOpen: true,
      workerPhase: "ready",
      workerSession: { id: "a".repeat(32), key: "k".repeat(43) },
      workerRequest: { v: 1, id: "a".repeat(32), createdAt: 0, battery: [{ kind: "mtr", target: "192.0.2.1" }], ...extra },
    });
    render(<RemoteCheckWorkerPanel initialTicket={null} onClose={() => {}} />);
    expect(screen.getByText(badge)).toBeTruthy();
    expect(screen.getByText("192.0.2.1")).toBeTruthy();
  });

  it("shows progress while running and the error view's way back", () => {
    useRemoteCheckStore.setState({ workerPanelOpen: true, workerPhase: "running", workerProgress: { done: 1, total: 3, label: "speed" } });
    const onClose = vi.fn();
    render(<RemoteCheckWorkerPanel initialTicket={null} onClose={onClose} />);
    expect(screen.getByText("Running your check (2 of 3)")).toBeTruthy();
    expect(screen.getByText("Speed test…")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("33");
    act(() => useRemoteCheckStore.setState({ workerPhase: "error", workerError: "No check found for this code — it may have expired." }));
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(useRemoteCheckStore.getState()).toMatchObject({ workerPhase: "idle", workerPanelOpen: false });
    expect(onClose).not.toHaveBeenCalled();
  });

  it("a pasted text that is no link ends in the error view", async () => {
    useRemoteCheckStore.setState({ workerPanelOpen: true });
    render(<RemoteCheckWorkerPanel initialTicket={null} onClose={() => {}} />);
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("kvel://check?id=…#k=…"), { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(screen.getByText("That doesn't look like a valid check link or code.")).toBeTruthy());
  });
});
