import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREVIEW_REPORT } from "../lib/health/engine";
import type { HealthReport } from "../lib/health/types";
import { installFakeIpc } from "../test/fakeIpc";
import { createHealthStore } from "./healthStore";

const BUSY = "A health check is already running.";
const T0 = Date.UTC(2025, 2, 7, 14, 0, 0);
const report = (over: Partial<HealthReport> = {}): HealthReport => ({ ...PREVIEW_REPORT, interface: "enp3s0", ...over });

/** A health_check whose answers the test releases one by one. */
function deferredBackend() {
  const pending: Array<{ resolve: (r: HealthReport) => void; reject: (e: unknown) => void }> = [];
  const fake = installFakeIpc({
    health_check: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
  });
  return { fake, pending };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("HealthStore run", () => {
  it("keeps scanning for at least 2.2 s after a fast answer, with no report meanwhile", async () => {
    const { fake, pending } = deferredBackend();
    const store = createHealthStore();
    store.setState({ report: report(), error: "old" });
    const done = store.getState().run();
    expect(store.getState()).toMatchObject({ phase: "scanning", report: null, error: null });
    await vi.advanceTimersByTimeAsync(300);
    pending[0].resolve(report({ latencyMs: 42 }));
    await vi.advanceTimersByTimeAsync(1800);
    expect(store.getState().phase).toBe("scanning");
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(store.getState()).toMatchObject({ phase: "done", error: null, nextRunAt: null });
    expect(store.getState().report?.latencyMs).toBe(42);
    expect(fake.calls).toEqual([{ cmd: "health_check", args: {} }]);
  });

  it("ends at once on a failure, keeping the backend's text verbatim", async () => {
    const { pending } = deferredBackend();
    const store = createHealthStore();
    store.setState({ autoInterval: 60 });
    const done = store.getState().run();
    await vi.advanceTimersByTimeAsync(100);
    pending[0].reject(BUSY);
    await done;
    expect(Date.now() - T0).toBe(100);
    expect(store.getState()).toMatchObject({ phase: "done", report: null, error: BUSY, nextRunAt: T0 + 100 + 60_000 });
  });

  it("a second overlapping run takes the backend's refusal as its error; the later end wins", async () => {
    const { pending } = deferredBackend();
    const store = createHealthStore();
    const first = store.getState().run();
    const second = store.getState().run();
    pending[1].reject(BUSY);
    await second;
    expect(store.getState()).toMatchObject({ phase: "done", error: BUSY });
    pending[0].resolve(report());
    await vi.advanceTimersByTimeAsync(2200);
    await first;
    expect(store.getState()).toMatchObject({ phase: "done", error: null });
    expect(store.getState().report).not.toBeNull();
  });

  it("uses the sample report in the browser preview without calling anything", async () => {
    const store = createHealthStore();
    const done = store.getState().run();
    await vi.advanceTimersByTimeAsync(1500);
    expect(store.getState().phase).toBe("scanning");
    await vi.advanceTimersByTimeAsync(700);
    await done;
    expect(store.getState()).toMatchObject({ phase: "done", report: PREVIEW_REPORT, error: null });
  });
});

describe("automatic re-check", () => {
  it("re-runs on each tick, skips a tick while scanning, and moves nextRunAt to the end of each run", async () => {
    const { fake, pending } = deferredBackend();
    const store = createHealthStore();
    store.getState().setAutoInterval(60);
    expect(store.getState()).toMatchObject({ autoInterval: 60, nextRunAt: T0 + 60_000 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000); // still scanning: this tick is skipped
    expect(fake.calls).toHaveLength(1);
    pending[0].resolve(report());
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState()).toMatchObject({ phase: "done", nextRunAt: T0 + 120_000 + 60_000 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.calls).toHaveLength(2);
  });

  it("replaces a running timer, and stops with null or stopAuto", async () => {
    const { fake } = deferredBackend();
    const store = createHealthStore();
    store.getState().setAutoInterval(60);
    store.getState().setAutoInterval(300);
    expect(store.getState()).toMatchObject({ autoInterval: 300, nextRunAt: T0 + 300_000 });
    await vi.advanceTimersByTimeAsync(299_000);
    expect(fake.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(fake.calls).toHaveLength(1);

    store.setState({ phase: "done" });
    store.getState().setAutoInterval(null);
    expect(store.getState()).toMatchObject({ autoInterval: null, nextRunAt: null });
    store.getState().setAutoInterval(60);
    store.getState().stopAuto();
    expect(store.getState()).toMatchObject({ autoInterval: null, nextRunAt: null });
    await vi.advanceTimersByTimeAsync(600_000);
    expect(fake.calls).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("baseline", () => {
  const KEY = "vorlinde_health_baseline";

  it.each<[string, string | null, boolean]>([
    ["a valid stored baseline", JSON.stringify({ report: PREVIEW_REPORT, capturedAt: 5 }), true],
    ["capturedAt as text", JSON.stringify({ report: PREVIEW_REPORT, capturedAt: "5" }), false],
    ["unparsable", "not json", false],
  ])("is read at creation: %s (the stored text is left alone)", (_, stored, taken) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const store = createHealthStore();
    expect(store.getState().baseline !== null).toBe(taken);
    expect(localStorage.getItem(KEY)).toBe(stored);
  });

  it("saves the current report, ignores a save without one, and clears", () => {
    const store = createHealthStore();
    store.getState().saveBaseline();
    expect(store.getState().baseline).toBeNull();
    expect(localStorage.getItem(KEY)).toBeNull();

    store.setState({ report: report() });
    store.getState().saveBaseline();
    const saved = { report: report(), capturedAt: T0 };
    expect(store.getState().baseline).toEqual(saved);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(saved);
    expect(createHealthStore().getState().baseline).toEqual(saved);

    store.getState().clearBaseline();
    expect(store.getState().baseline).toBeNull();
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it("still changes in memory when the storage refuses writes", () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const store = createHealthStore();
    store.setState({ report: report() });
    expect(() => store.getState().saveBaseline()).not.toThrow();
    expect(store.getState().baseline?.capturedAt).toBe(T0);
    spy.mockRestore();
  });
});
