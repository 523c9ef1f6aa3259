import { afterEach, describe, expect, it, vi } from "vitest";
import type { Ndt7Callbacks } from "../lib/speed/ndt7";
import { useHealthNeighbours } from "../lib/health/neighbours";
import { createSpeedTestStore, LOCATE_UNREACHABLE, NO_MEASUREMENTS, useSpeedTestStore } from "./speedTestStore";

/** A stand-in for the measurement library: each call hands its callbacks to the test, which ends it. */
function fakeClient() {
  const runs: Array<{ cb: Ndt7Callbacks; finish: (v?: unknown) => void; fail: (e: unknown) => void }> = [];
  const runner = (cb: Ndt7Callbacks) =>
    new Promise<unknown>((finish, fail) => {
      runs.push({ cb, finish, fail });
    });
  return { runs, runner };
}

const server = { machine: "mlab1-ber01", location: { city: "Berlin", country: "de" } };
const downloadDone = {
  LastClientMeasurement: { MeanClientMbps: 212.3 },
  LastServerMeasurement: { TCPInfo: { MinRTT: 9_800, BytesSent: 2_000_000, BytesRetrans: 10_000 } },
};
const client = (mbps: number) => ({ Source: "client", Data: { MeanClientMbps: mbps } });

afterEach(() => vi.useRealTimers());

describe("speed test store", () => {
  it("walks the phases and folds the library's reports into the result", async () => {
    const { runs, runner } = fakeClient();
    const store = createSpeedTestStore(runner);
    const ended = store.getState().run();
    const { cb, finish } = runs[0];
    expect(store.getState().phase).toBe("discovering");

    cb.serverChosen(server);
    cb.downloadStart({});
    expect(store.getState().phase).toBe("download");
    cb.downloadMeasurement(client(150));
    cb.downloadMeasurement({ Source: "server", Data: { MeanClientMbps: 1 } });
    expect(store.getState().liveDown).toBe(150);
    cb.downloadComplete(downloadDone);
    expect(store.getState().liveDown).toBe(212.3);
    cb.uploadStart({});
    expect(store.getState().phase).toBe("upload");
    cb.uploadMeasurement(client(30));
    expect(store.getState().liveUp).toBe(30);
    cb.uploadComplete({ LastClientMeasurement: { MeanClientMbps: 41.7 } });
    finish(0);
    await ended;

    const s = store.getState();
    expect(s.phase).toBe("done");
    expect(s.error).toBeNull();
    expect(s.liveUp).toBe(41.7);
    expect(s.result).toEqual({
      downMbps: 212.3,
      upMbps: 41.7,
      latencyMs: 9.8,
      retransPct: 0.5,
      server: "Berlin, de",
      serverCountry: "DE",
    });
  });

  it.each([
    ["a library error, keeping what was measured", "error", "WebSocket error", 212.3],
    ["an exception of the library", "throw", "worker crashed", null],
    ["a test that measured nothing", "empty", NO_MEASUREMENTS, null],
  ])("ends done with %s", async (_name, how, message, down) => {
    const { runs, runner } = fakeClient();
    const store = createSpeedTestStore(runner);
    const ended = store.getState().run();
    const { cb, finish, fail } = runs[0];
    cb.serverChosen(server);
    cb.downloadStart({});
    if (how === "error") {
      cb.downloadComplete(downloadDone);
      cb.error(new Error("WebSocket error"));
      cb.uploadStart({}); // a failed run does not move on
      expect(store.getState().phase).toBe("done");
      finish(1);
    } else if (how === "throw") fail(new Error("worker crashed"));
    else finish(0);
    await ended;
    expect(store.getState()).toMatchObject({ phase: "done", error: message });
    expect(store.getState().result.downMbps).toBe(down);
  });

  it("gives up on the locate service after 20 seconds and ignores that run from then on", async () => {
    vi.useFakeTimers();
    const { runs, runner } = fakeClient();
    const store = createSpeedTestStore(runner);
    const ended = store.getState().run();
    await vi.advanceTimersByTimeAsync(19_999);
    expect(store.getState().phase).toBe("discovering");
    await vi.advanceTimersByTimeAsync(1);
    await ended; // the caller is released even though the library never returns
    expect(store.getState()).toMatchObject({ phase: "done", error: LOCATE_UNREACHABLE });

    runs[0].cb.serverChosen(server);
    runs[0].cb.downloadStart({});
    runs[0].finish(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState()).toMatchObject({ phase: "done", error: LOCATE_UNREACHABLE });
    expect(store.getState().result.server).toBeNull();
  });

  it("keeps the guard off once a server was chosen", async () => {
    vi.useFakeTimers();
    const { runs, runner } = fakeClient();
    const store = createSpeedTestStore(runner);
    void store.getState().run();
    runs[0].cb.serverChosen(server);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store.getState()).toMatchObject({ phase: "discovering", error: null });
  });

  it("refuses a second run while one is under way; cancel then run starts afresh and the old run is ignored", async () => {
    const { runs, runner } = fakeClient();
    const store = createSpeedTestStore(runner);
    const first = store.getState().run();
    runs[0].cb.downloadStart({});
    runs[0].cb.downloadMeasurement(client(80));
    await store.getState().run();
    expect(runs).toHaveLength(1);

    store.getState().cancel();
    await first; // released by the cancel
    expect(store.getState()).toMatchObject({ phase: "idle", liveDown: 0, error: null });
    void store.getState().run();
    expect(runs).toHaveLength(2);
    expect(store.getState().phase).toBe("discovering");

    runs[0].cb.downloadComplete(downloadDone);
    runs[0].cb.uploadStart({});
    runs[0].cb.error("stale");
    runs[0].finish(0);
    await Promise.resolve();
    expect(store.getState()).toMatchObject({ phase: "discovering", error: null, liveDown: 0 });
    expect(store.getState().result.downMbps).toBeNull();
  });

  it("shows a received result, abandoning a test under way", async () => {
    const { runs, runner } = fakeClient();
    const store = createSpeedTestStore(runner);
    const first = store.getState().run();
    const received = { downMbps: 300, upMbps: 40, latencyMs: 8, retransPct: null, server: "Oslo, NO", serverCountry: "NO" };
    store.getState().receive(received);
    await first;
    runs[0].cb.downloadComplete(downloadDone);
    runs[0].cb.error("late");
    expect(store.getState()).toMatchObject({ phase: "done", error: null, result: received });
  });

  it("is the health check's speed test", () => {
    const link = useHealthNeighbours.getState().speedTest!;
    const received = { downMbps: 80, upMbps: 1.5, latencyMs: null, retransPct: null, server: null, serverCountry: null };
    link.receive(received);
    expect(link.getState()).toMatchObject({ phase: "done", result: received });
    expect(link.rate(80, 1.5)).toMatchObject({ label: "Good down · weak up", tone: "bad" });
    link.cancel();
    expect(useSpeedTestStore.getState().phase).toBe("idle");
  });
});
