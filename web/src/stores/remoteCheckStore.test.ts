import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREVIEW_REPORT } from "../lib/health/engine";
import { connectHealthNeighbours, IDLE_SPEED, type SpeedTestLink, type SpeedTestView } from "../lib/health/neighbours";
import type { HealthReport } from "../lib/health/types";
import type { SpeedResult } from "../lib/speed/result";
import { PayloadCipher } from "../lib/cipher/payloadCipher";
import { checkLink, type CheckResult, type CheckTask } from "../lib/remote/protocol";
import { createRelayClient, httpRelay, loopbackRelay, type RelayClient } from "../lib/remote/relay";
import { installFakeIpc } from "../test/fakeIpc";
import { useHealthStore } from "./healthStore";
import { resetMtrStoreForTests, useMtrStore } from "./mtrStore";
import {
  BAD_LINK_MESSAGE,
  EXPIRED_MESSAGE,
  INBOX_KEY,
  NO_CHECK_MESSAGE,
  TOO_LONG_MESSAGE,
  TRACE_DESKTOP_ONLY,
  TRACE_PRIVILEGE_MESSAGE,
  createRemoteCheckStore,
  type InboxEntry,
  type RemoteCheckDeps,
} from "./remoteCheckStore";

const SPEED: SpeedResult = { downMbps: 94.2, upMbps: 18.7, latencyMs: 11, retransPct: 0.2, server: "mlab1", serverCountry: "DE" };
const HOPS = [{ ttl: 1, hosts: ["192.168.1.1"], sent: 6, recv: 6, lossPct: 0, lastMs: 1, avgMs: 1.2, bestMs: 1, worstMs: 2, stddevMs: 0.1, jitterMs: 0.1 }];
const loopback = (): RelayClient => createRelayClient(loopbackRelay());
const store = (deps: RemoteCheckDeps = {}) => createRemoteCheckStore({ relay: loopback, traceMs: 0, ...deps });

let speedRuns = 0;
/** A speed test that ends with `view` after each run. */
function speedTest(view: Partial<SpeedTestView> = { phase: "done", result: SPEED }): SpeedTestLink {
  let state: SpeedTestView = IDLE_SPEED;
  return {
    getState: () => state,
    subscribe: () => () => {},
    run: async () => {
      speedRuns++;
      state = { ...IDLE_SPEED, ...view };
    },
    cancel: () => {},
    receive: () => {},
    rate: () => null,
  };
}

function healthRunsGiving(report: HealthReport | null, error: string | null = null) {
  const run = vi.fn(async () => useHealthStore.setState({ phase: "done", report, error }));
  useHealthStore.setState({ run });
  return run;
}

const originalRun = useHealthStore.getState().run;
beforeEach(() => {
  speedRuns = 0;
  connectHealthNeighbours({ speedTest: speedTest() });
  healthRunsGiving(PREVIEW_REPORT);
});
afterEach(() => {
  useHealthStore.setState({ run: originalRun, report: null, error: null, phase: "idle" });
  connectHealthNeighbours({ speedTest: null });
  resetMtrStoreForTests();
  vi.useRealTimers();
});

/** A worker side that has loaded `link`, ready to run. */
async function readyWorker(link: string, deps: RemoteCheckDeps = {}) {
  const worker = store(deps);
  worker.getState().openWorkerPanel(link);
  await vi.waitFor(() => expect(worker.getState().workerPhase).not.toBe("loading"), { timeout: 10_000 });
  return worker;
}

describe("a check through the loopback relay", () => {
  it("goes from request to worker to inbox in one copy", async () => {
    installFakeIpc({ start_mtr: () => "192.0.2.1", stop_mtr: () => null });
    const it = store();
    const battery: CheckTask[] = [{ kind: "health" }, { kind: "speed" }, { kind: "mtr", target: "192.0.2.1" }];
    const { entry, link } = await it.getState().createRequest({ battery, note: "From home", from: "IT — Acme" });
    expect(it.getState().inbox).toEqual([entry]);
    expect(JSON.parse(localStorage.getItem(INBOX_KEY)!)).toEqual([entry]);
    expect(entry).not.toHaveProperty("from");

    const worker = await readyWorker(link, {
      sleep: async () => useMtrStore.setState({ round: 6, hops: HOPS }),
    });
    expect(worker.getState()).toMatchObject({ workerPhase: "ready", workerPanelOpen: true, workerRequest: { note: "From home", from: "IT — Acme", battery } });

    await worker.getState().runAndSend("  Ana — home office ");
    const sent = worker.getState().workerResult!;
    expect(worker.getState()).toMatchObject({ workerPhase: "sent", workerProgress: null, workerError: null });
    expect(speedRuns).toBe(1);
    expect(sent.worker).toEqual({ label: "Ana — home office", os: "Linux", appVersion: "0.1.53" });
    expect(sent.outcomes).toEqual([
      { kind: "health", report: PREVIEW_REPORT, speed: SPEED, verdict: "healthy", issues: [] },
      { kind: "speed", speed: SPEED },
      { kind: "mtr", target: "192.0.2.1", targetIp: "192.0.2.1", round: 6, hops: HOPS },
    ]);
    const start = (window.__VORLINDE_IPC__ as ReturnType<typeof installFakeIpc>).calls.find((c) => c.cmd === "start_mtr")!;
    // On Linux the backend chooses: the capability helper's raw sockets, else the unprivileged engine.
    expect(start.args).toMatchObject({ target: "192.0.2.1", options: { unprivileged: false } });

    await it.getState().pollInbox();
    expect(it.getState().inbox[0]).toMatchObject({ status: "received", result: sent });
  });

  it.each<[string, CheckTask[], number]>([
    ["health then speed", [{ kind: "health" }, { kind: "speed" }], 1],
    ["speed then health", [{ kind: "speed" }, { kind: "health" }], 2],
    ["speed alone", [{ kind: "speed" }], 1],
    ["health alone", [{ kind: "health" }], 0],
  ])("a battery of %s runs %i speed test(s)", async (_name, battery, runs) => {
    const { link } = await store().getState().createRequest({ battery });
    const worker = await readyWorker(link);
    await worker.getState().runAndSend(null);
    expect(speedRuns).toBe(runs);
    expect(worker.getState().workerResult!.worker.label).toBeNull();
  });

  it.each<[string, () => void, CheckTask, object]>([
    ["a failed health check", () => healthRunsGiving(null, "health check failed: no route"), { kind: "health" }, { kind: "error", taskKind: "health", message: "health check failed: no route" }],
    ["a failed speed test", () => connectHealthNeighbours({ speedTest: speedTest({ error: "locate failed" }) }), { kind: "speed" }, { kind: "error", taskKind: "speed", message: "locate failed" }],
    ["a trace outside the desktop", () => {}, { kind: "mtr", target: "x" }, { kind: "error", taskKind: "mtr", message: TRACE_DESKTOP_ONLY }],
    ["a trace whose start fails", () => installFakeIpc({ start_mtr: () => Promise.reject("Permission denied") }), { kind: "mtr", target: "x" }, { kind: "error", taskKind: "mtr", message: "Permission denied" }],
    ["a health check that throws", () => useHealthStore.setState({ run: () => Promise.reject(new Error("boom")) }), { kind: "health" }, { kind: "error", taskKind: "health", message: "boom" }],
  ])("turns %s into an error outcome and runs on", async (_name, arrange, task, expected) => {
    arrange();
    const { link } = await store().getState().createRequest({ battery: [task, { kind: "speed" }] });
    const worker = await readyWorker(link);
    await worker.getState().runAndSend(null);
    expect(worker.getState().workerPhase).toBe("sent");
    expect(worker.getState().workerResult!.outcomes[0]).toEqual(expected);
    expect(worker.getState().workerResult!.outcomes).toHaveLength(2);
  });

  it.each([
    ["Windows", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", false, TRACE_PRIVILEGE_MESSAGE],
    ["Linux", "Mozilla/5.0 (X11; Linux x86_64)", false, "Raw sockets were refused; net.ipv4.ping_group_range is \"1 0\""],
    ["macOS", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", true, "Operation not permitted"],
  ])("a trace that needs a privilege on %s asks for the right mode and reports what is missing", async (_os, agent, unprivileged, message) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    vi.spyOn(navigator, "platform", "get").mockReturnValue("");
    const ipc = installFakeIpc({ start_mtr: () => "1.1.1.1", stop_mtr: () => null });
    const { link } = await store().getState().createRequest({ battery: [{ kind: "mtr", target: "1.1.1.1" }] });
    const failed = message === TRACE_PRIVILEGE_MESSAGE ? "Operation not permitted" : message;
    const worker = await readyWorker(link, {
      sleep: async () => useMtrStore.getState().setError({ message: failed, needsPrivilege: true }),
    });
    await worker.getState().runAndSend(null);
    expect(ipc.calls.find((c) => c.cmd === "start_mtr")!.args).toMatchObject({ options: { unprivileged } });
    expect(worker.getState().workerResult!.outcomes[0]).toEqual({ kind: "error", taskKind: "mtr", message });
  });
});

describe("loading a check", () => {
  it.each<[string, () => Promise<string>, string]>([
    ["text that is no link", async () => "hello", BAD_LINK_MESSAGE],
    ["a link with nothing on the relay", async () => checkLink({ id: "a".repeat(32), key: "k".repeat(43) }), NO_CHECK_MESSAGE],
    [
      "a link with the wrong key",
      async () => checkLink({ ...(await store().getState().createRequest({ battery: [{ kind: "health" }] })).entry, key: "w".repeat(43) }),
      "Could not decrypt — the code/link may be wrong.",
    ],
    [
      "a request of 13 tasks",
      async () => {
        const ticket = { id: "b".repeat(32), key: "k".repeat(43) };
        const raw = { v: 1, id: ticket.id, createdAt: 1, battery: Array(13).fill({ kind: "health" }) };
        localStorage.setItem(`vorlinde_remote_relay_${ticket.id}_job`, await PayloadCipher.encrypt(JSON.stringify({ data: raw }), ticket.key));
        return checkLink(ticket);
      },
      "Invalid request: too many tasks (max 12)",
    ],
  ])("fails for %s", async (_name, link, message) => {
    const worker = await readyWorker(await link());
    expect(worker.getState()).toMatchObject({ workerPhase: "error", workerError: message, workerRequest: null });
  });

  it("a load that ends after the panel was closed changes nothing", async () => {
    const { link } = await store().getState().createRequest({ battery: [{ kind: "health" }] });
    const worker = store();
    const loading = worker.getState().loadSession(link);
    worker.getState().closeWorkerPanel();
    await loading;
    expect(worker.getState()).toMatchObject({ workerPhase: "idle", workerRequest: null, workerSession: null, workerPanelOpen: false });
  });
});

describe("runs that end early", () => {
  it("the guard stops a run that takes too long, and the late run sends nothing", async () => {
    let finish!: () => void;
    useHealthStore.setState({ run: () => new Promise<void>((resolve) => (finish = () => { useHealthStore.setState({ report: PREVIEW_REPORT }); resolve(); })) });
    const { link } = await store().getState().createRequest({ battery: [{ kind: "health" }] });
    const worker = await readyWorker(link, { guardMs: 10 });
    const run = worker.getState().runAndSend(null);
    expect(worker.getState().workerProgress).toEqual({ done: 0, total: 1, label: "health" });
    await vi.waitFor(() => expect(worker.getState().workerPhase).toBe("error"), { timeout: 10_000 });
    expect(worker.getState().workerError).toBe(TOO_LONG_MESSAGE);
    finish();
    await run;
    expect(worker.getState().workerPhase).toBe("error");
    expect(localStorage.getItem(`vorlinde_remote_relay_${worker.getState().workerSession!.id}_result`)).toBeNull();
  });

  it("closing the panel abandons the run", async () => {
    const { link } = await store().getState().createRequest({ battery: [{ kind: "health" }, { kind: "speed" }] });
    const worker = await readyWorker(link);
    const id = worker.getState().workerSession!.id;
    const run = worker.getState().runAndSend("x");
    worker.getState().closeWorkerPanel();
    await run;
    expect(worker.getState()).toMatchObject({ workerPhase: "idle", workerPanelOpen: false, workerResult: null });
    expect(localStorage.getItem(`vorlinde_remote_relay_${id}_result`)).toBeNull();
  });
});

describe("the inbox", () => {
  const result = (id: string, over: Partial<CheckResult> = {}): CheckResult => ({
    v: 1,
    requestId: id,
    worker: { label: null, os: "Linux", appVersion: "0.1.53" },
    completedAt: 2,
    outcomes: [{ kind: "health", report: PREVIEW_REPORT, speed: null, verdict: "healthy", issues: [] }],
    ...over,
  });

  it("settles each waiting entry by its answer and keeps changes made meanwhile", async () => {
    const now = Date.now();
    const it = store({ now: () => now });
    const make = async () => (await it.getState().createRequest({ battery: [{ kind: "health" }] })).entry;
    const [gone, bad, good, silent, expired] = [await make(), await make(), await make(), await make(), await make()];
    const relay = loopback();
    await relay.putResult(result(good.id, { outcomes: [{ kind: "health", report: PREVIEW_REPORT, speed: null, verdict: "great" as "healthy", issues: [] }] }), good.key);
    await relay.putResult({ ...result(bad.id), v: 2 } as unknown as CheckResult, bad.key);
    await relay.putResult(result(expired.id), expired.key);
    await relay.putResult(result(gone.id), gone.key);
    // The expired one was made eight days before this poll.
    it.setState({ inbox: it.getState().inbox.map((e) => (e.id === expired.id ? { ...e, createdAt: now - 8 * 86_400_000 } : e)) });
    localStorage.setItem(INBOX_KEY, JSON.stringify(it.getState().inbox));
    const polling = it.getState().pollInbox();
    it.getState().removeEntry(gone.id);
    await polling;
    const byId = new Map(it.getState().inbox.map((e) => [e.id, e]));
    expect(byId.has(gone.id)).toBe(false);
    expect(byId.get(good.id)).toMatchObject({ status: "received", receivedAt: now, result: { outcomes: [{ verdict: "issues" }] } });
    expect(byId.get(bad.id)).toMatchObject({ status: "error", error: "Rejected: unsupported result version" });
    expect(byId.get(expired.id)).toMatchObject({ status: "error", error: EXPIRED_MESSAGE });
    expect(byId.get(silent.id)!.status).toBe("waiting");
    expect(JSON.parse(localStorage.getItem(INBOX_KEY)!)).toEqual(it.getState().inbox);

    it.getState().clearReceived();
    expect(it.getState().inbox.map((e) => e.id)).toEqual([silent.id]);
  });

  it("a relay that fails a read leaves the entry waiting", async () => {
    const failing: RelayClient = { ...loopback(), getResult: () => Promise.reject(new Error("relay fetch failed (500)")) };
    const it = store({ relay: () => failing });
    await it.getState().createRequest({ battery: [{ kind: "speed" }] });
    await it.getState().pollInbox();
    expect(it.getState().inbox[0].status).toBe("waiting");
  });

  it("a relay that refuses the write fails the request and adds nothing", async () => {
    const fetch = vi.fn(async () => new Response(null, { status: 401 }));
    const it = store({ relay: () => createRelayClient(httpRelay({ url: "https://relay.example/r", key: "t", fetch })) });
    await expect(it.getState().createRequest({ battery: [{ kind: "health" }] })).rejects.toThrow("relay rejected job (401)");
    expect(it.getState().inbox).toEqual([]);
    expect(localStorage.getItem(INBOX_KEY)).toBeNull();
  });

  it("keeps the newest 100 entries and reads a broken store as empty", async () => {
    const old: InboxEntry[] = Array.from({ length: 100 }, (_, i) => ({ id: `e${i}`, createdAt: i, battery: [{ kind: "health" }], status: "waiting", key: "k" }));
    localStorage.setItem(INBOX_KEY, JSON.stringify(old));
    const it = store();
    expect(it.getState().inbox).toHaveLength(100);
    const { entry } = await it.getState().createRequest({ battery: [{ kind: "health" }] });
    expect(it.getState().inbox).toHaveLength(100);
    expect(it.getState().inbox[0]).toEqual(entry);
    expect(it.getState().inbox.at(-1)!.id).toBe("e98");
    for (const broken of ["{", '{"a":1}', '[1,{"id":2}]']) {
      localStorage.setItem(INBOX_KEY, broken);
      expect(store().getState().inbox).toEqual([]);
    }
  });

  it("polls at once, then the interval after each pass, skips passes while offline, and stops", async () => {
    vi.useFakeTimers();
    const it = store();
    const poll = vi.fn(async () => {});
    it.setState({ pollInbox: poll });
    it.getState().startInboxPolling(5000);
    it.getState().startInboxPolling(5000);
    await vi.advanceTimersByTimeAsync(0);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4999);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(poll).toHaveBeenCalledTimes(2);
    const online = vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(poll).toHaveBeenCalledTimes(2);
    online.mockRestore();
    poll.mockRejectedValueOnce(new Error("x"));
    await vi.advanceTimersByTimeAsync(5000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(poll).toHaveBeenCalledTimes(4);
    it.getState().stopInboxPolling();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(poll).toHaveBeenCalledTimes(4);
  });
});
