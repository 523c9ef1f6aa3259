import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../test/fakeIpc";
import { hop, update } from "../test/mtrFixtures";
import { initialInterfaceState, useInterfaceStore } from "./interfaceStore";
import {
  MTR_HISTORY_KEY,
  MTR_WATCHDOG_MESSAGE,
  attachMtrListeners,
  readSavedTraces,
  resetMtrStoreForTests,
  useMtrStore,
} from "./mtrStore";

const store = () => useMtrStore.getState();

function desktop(handlers: Parameters<typeof installFakeIpc>[0] = {}): FakeIpc {
  return installFakeIpc({ start_mtr: () => "192.0.2.7", stop_mtr: () => null, ...handlers });
}

beforeEach(() => {
  resetMtrStoreForTests();
  useInterfaceStore.setState(initialInterfaceState);
});
afterEach(() => {
  vi.useRealTimers();
  resetMtrStoreForTests();
});

describe("MtrStore session", () => {
  it("starts with the form's values and the selected interface", async () => {
    const ipc = desktop();
    await attachMtrListeners();
    store().setTarget("example.net");
    store().setProtocol("tcp");
    store().setMaxTtl(12);
    useInterfaceStore.setState({ selected: "eth1" });
    useMtrStore.setState({ error: { message: "old", needsPrivilege: true }, hops: [hop(1)], round: 4 });

    await store().start();

    expect(ipc.calls.find((c) => c.cmd === "start_mtr")!.args).toEqual({
      target: "example.net",
      options: { protocol: "tcp", maxTtl: 12, unprivileged: false, interfaceName: "eth1" },
    });
    expect(store()).toMatchObject({ running: true, error: null, hops: [], round: 0, targetIp: "192.0.2.7" });

    useInterfaceStore.setState({ selected: null });
    await store().start(true);
    expect(ipc.calls.filter((c) => c.cmd === "start_mtr")[1].args.options).toEqual({
      protocol: "tcp",
      maxTtl: 12,
      unprivileged: true,
    });
  });

  it("shows a round that arrives before the start is answered, and its watchdog stays quiet", async () => {
    vi.useFakeTimers();
    const ipc = desktop({
      start_mtr: () => {
        ipc.emit("mtr://update", update(1, [hop(1)]));
        return "192.0.2.7";
      },
    });
    await attachMtrListeners();
    await store().start();
    expect(store()).toMatchObject({ running: true, round: 1, hops: [hop(1)], targetIp: "192.0.2.7" });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(store()).toMatchObject({ running: true, error: null });
  });

  it("folds updates into hops and the round series; stop ends it and later events are ignored", async () => {
    const ipc = desktop();
    await attachMtrListeners();
    await store().start();
    ipc.emit("mtr://update", update(1, [hop(1), hop(2, { recv: 0, hosts: [], lastMs: null })]));
    ipc.emit("mtr://update", update(2, [hop(1, { recv: 2 }), hop(2, { recv: 1, lastMs: 9 })]));
    ipc.emit("mtr://update", update(3, [hop(1, { recv: 3 }), hop(2, { recv: 1, lastMs: 9 })]));
    expect(store().history).toEqual([
      { round: 1, dest: 1.5, loss: 0 },
      { round: 2, dest: 9, loss: 0 },
      { round: 3, dest: null, loss: 100 },
    ]);
    expect(store()).toMatchObject({ round: 3, targetIp: "192.0.2.7" });

    await store().stop();
    expect(ipc.calls.at(-1)?.cmd).toBe("stop_mtr");
    ipc.emit("mtr://update", update(4, [hop(1)]));
    expect(store()).toMatchObject({ running: false, round: 3 });
    expect(store().history).toHaveLength(3);
  });

  it("keeps the newest 180 points", async () => {
    const ipc = desktop();
    await attachMtrListeners();
    await store().start();
    for (let r = 1; r <= 185; r++) ipc.emit("mtr://update", update(r, [hop(1, { recv: r, lastMs: r })]));
    expect(store().history).toHaveLength(180);
    expect(store().history[0].round).toBe(6);
    expect(store().history.at(-1)).toEqual({ round: 185, dest: 185, loss: 0 });
  });

  it.each([
    ["mtr://stopped", null, { running: false, error: null }],
    ["mtr://error", { message: "Operation not permitted", needsPrivilege: true }, { running: false, error: { message: "Operation not permitted", needsPrivilege: true } }],
  ])("%s ends the session", async (event, payload, expected) => {
    const ipc = desktop();
    await attachMtrListeners();
    await store().start();
    ipc.emit(event, payload);
    expect(store()).toMatchObject(expected);
  });

  it("records an error event while idle and a failed start as not needing privilege", async () => {
    const ipc = desktop({ start_mtr: () => Promise.reject("Could not resolve 'nowhere.invalid': timed out") });
    await attachMtrListeners();
    ipc.emit("mtr://error", { message: "late", needsPrivilege: false });
    expect(store().error).toEqual({ message: "late", needsPrivilege: false });
    await store().start();
    expect(store()).toMatchObject({
      running: false,
      error: { message: "Could not resolve 'nowhere.invalid': timed out", needsPrivilege: false },
    });
  });

  it("attached twice, still folds each round once", async () => {
    const ipc = desktop();
    await attachMtrListeners();
    await attachMtrListeners();
    await store().start();
    ipc.emit("mtr://update", update(1, [hop(1)]));
    expect(store().history).toEqual([{ round: 1, dest: 1.5, loss: 0 }]);
  });

  it("outside the desktop app: start does nothing, stop only clears running", async () => {
    await store().start();
    expect(store().running).toBe(false);
    useMtrStore.setState({ running: true });
    await store().stop();
    expect(store().running).toBe(false);
  });

  it("ignores snapshots while a saved trace is shown and resumes after closing it", async () => {
    const ipc = desktop();
    await attachMtrListeners();
    await store().start();
    store().importTrace({ target: "saved.example", hops: [hop(1), hop(2)], round: 9 });
    ipc.emit("mtr://update", update(1, [hop(1)]));
    expect(store()).toMatchObject({ round: 9, viewingHistory: true, running: true });
    store().closeHistory();
    ipc.emit("mtr://update", update(2, [hop(1)]));
    expect(store()).toMatchObject({ round: 2, viewingHistory: false });
  });
});

describe("MtrStore watchdog", () => {
  it("stops a silent trace after 10 seconds with the firewall hint", async () => {
    vi.useFakeTimers();
    const ipc = desktop();
    await attachMtrListeners();
    await store().start();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(store().running).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(store()).toMatchObject({ running: false, error: { message: MTR_WATCHDOG_MESSAGE, needsPrivilege: false } });
    expect(ipc.calls.at(-1)?.cmd).toBe("stop_mtr");
    // A round that comes in after the stop is not shown.
    ipc.emit("mtr://update", update(1, [hop(1)]));
    expect(store()).toMatchObject({ running: false, round: 0, error: { message: MTR_WATCHDOG_MESSAGE } });
  });

  it.each([
    ["a round arrives", (ipc: FakeIpc) => ipc.emit("mtr://update", update(1, [hop(1)]))],
    ["the session stops", (ipc: FakeIpc) => ipc.emit("mtr://stopped", null)],
    ["an error arrives before the start answers", (ipc: FakeIpc) => ipc.emit("mtr://error", { message: "x", needsPrivilege: false })],
  ])("is cancelled when %s", async (_label, act) => {
    vi.useFakeTimers();
    const ipc = desktop();
    await attachMtrListeners();
    let answer: (v: string) => void = () => undefined;
    ipc.handlers.set("start_mtr", () => new Promise<string>((r) => (answer = r)));
    const started = store().start();
    await vi.advanceTimersByTimeAsync(0);
    act(ipc);
    answer("192.0.2.7");
    await started;
    const before = store().error;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(store().error).toEqual(before);
    expect(ipc.calls.filter((c) => c.cmd === "stop_mtr")).toHaveLength(0);
  });

  it("of a replaced start never fires", async () => {
    vi.useFakeTimers();
    const ipc = desktop();
    await attachMtrListeners();
    await store().start();
    await vi.advanceTimersByTimeAsync(6_000);
    await store().start();
    ipc.emit("mtr://update", update(1, [hop(1)]));
    await vi.advanceTimersByTimeAsync(6_000);
    expect(store()).toMatchObject({ running: true, error: null });
  });
});

describe("MtrStore saved traces", () => {
  const stored = () => JSON.parse(window.localStorage.getItem(MTR_HISTORY_KEY) ?? "null");

  it.each([
    ["", "Trace to example.net"],
    ["   ", "Trace to example.net"],
    ["  edge link ", "edge link"],
  ])("saveTrace(%j) names it %j", (name, expected) => {
    useMtrStore.setState({ target: "example.net", targetIp: "192.0.2.7", hops: [hop(1)], round: 5, protocol: "udp" });
    store().saveTrace(name);
    expect(stored()[0]).toMatchObject({ name: expected, target: "example.net", round: 5, protocol: "udp", maxTtl: 30 });
    expect(stored()[0].id).toMatch(/^trace-[0-9a-z]{7}$/);
  });

  it("saves nothing without hops", () => {
    store().saveTrace("x");
    expect(window.localStorage.getItem(MTR_HISTORY_KEY)).toBeNull();
  });

  it("reads the stored list before changing it, so earlier traces survive a fresh start", () => {
    window.localStorage.setItem(MTR_HISTORY_KEY, JSON.stringify([{ id: "trace-old0001", name: "old", hops: [] }]));
    useMtrStore.setState({ hops: [hop(1)] });
    store().saveTrace("new");
    expect(stored().map((t: { name: string }) => t.name)).toEqual(["new", "old"]);
    // another window changed the list meanwhile: a delete works on what is stored
    window.localStorage.setItem(MTR_HISTORY_KEY, JSON.stringify([...stored(), { id: "trace-other01", name: "other", hops: [] }]));
    store().deleteHistoryItem("trace-old0001");
    expect(stored().map((t: { name: string }) => t.name)).toEqual(["new", "other"]);
    expect(store().historyList).toHaveLength(2);
  });

  it.each([["not json {"], ['{"a":1}'], ["null"]])("reads %j as no traces", (text) => {
    window.localStorage.setItem(MTR_HISTORY_KEY, text);
    expect(readSavedTraces()).toEqual([]);
  });

  it("shows a saved trace without a series and closes it keeping the form values", () => {
    useMtrStore.setState({ target: "a.example", hops: [hop(1)], round: 3, protocol: "tcp", maxTtl: 20, history: [{ round: 1, dest: 1, loss: 0 }] });
    store().saveTrace("");
    const id = stored()[0].id;
    useMtrStore.setState({ ...useMtrStore.getState(), target: "b", hops: [], round: 0, protocol: "icmp" });
    store().loadHistory();
    store().loadHistoryItem(id);
    expect(store()).toMatchObject({ viewingHistory: true, target: "a.example", protocol: "tcp", maxTtl: 20, round: 3, history: [] });
    store().closeHistory();
    expect(store()).toMatchObject({ viewingHistory: false, hops: [], round: 0, targetIp: null, target: "a.example", protocol: "tcp" });
  });

  it.each([
    [{}, { target: "", targetIp: null, protocol: "icmp", maxTtl: 30, round: 0, hops: [] }],
    [{ target: "x.example", protocol: "sctp", maxTtl: "9", round: 4, hops: [{ ttl: 1 }, "junk", { hosts: [] }] }, { target: "x.example", protocol: "icmp", maxTtl: 30, round: 4 }],
    [{ target: "y", targetIp: "192.0.2.1", protocol: "udp", maxTtl: 16, round: 2 }, { targetIp: "192.0.2.1", protocol: "udp", maxTtl: 16 }],
  ])("imports %j", (data, expected) => {
    store().importTrace(data);
    expect(store()).toMatchObject({ ...expected, viewingHistory: true, history: [] });
    const entry = stored()[0];
    expect(entry.name).toMatch(new RegExp(`^Imported Trace to ${(expected as { target?: string }).target ?? "y"} \\(.+\\)$`));
  });

  it("keeps only well-formed hops of an import, with every figure checked", () => {
    store().importTrace({ hops: [{ ttl: 1, hosts: ["a", 5], sent: "3", lossPct: "x" }, "junk", { hosts: [] }] });
    expect(store().hops).toEqual([
      { ttl: 1, hosts: ["a"], sent: 0, recv: 0, lossPct: null, lastMs: null, avgMs: null, bestMs: null, worstMs: null, stddevMs: null, jitterMs: null },
    ]);
  });

  it.each([[null], ["text"], [[1, 2]]])("ignores an import of %j", (data) => {
    store().importTrace(data);
    expect(window.localStorage.getItem(MTR_HISTORY_KEY)).toBeNull();
    expect(store().viewingHistory).toBe(false);
  });
});
