import { describe, expect, it, vi } from "vitest";
import { installFakeIpc } from "../../test/fakeIpc";
import { createPingStore, leadingNumber, pingOptions } from "./pingStore";

describe("ping arguments", () => {
  it.each([
    ["4", 4],
    ["3 pings", 3],
    ["  12", 12],
    ["+7", 7],
    ["-5", -5],
    ["", null],
    ["0", null],
    ["abc", null],
    ["x4", null],
  ])("count text %j is sent as %j", (text, expected) => {
    expect(leadingNumber(text)).toBe(expected);
  });

  it("trims the host; blanks only give an empty host", () => {
    expect(pingOptions({ target: "  example.org ", count: "", packetSize: "" })).toEqual({
      host: "example.org",
      count: null,
      packetSize: null,
    });
    expect(pingOptions({ target: "   ", count: "4", packetSize: "56" }).host).toBe("");
  });
});

describe("ping session", () => {
  it("subscribes before starting, shows lines in order, and idles on ping://stopped", async () => {
    const ipc = installFakeIpc({ start_ping: () => null });
    const store = createPingStore({ target: " 10.0.0.1 ", count: "3", packetSize: "" });
    await store.getState().start();
    expect(ipc.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|listen", "start_ping"]);
    expect(ipc.calls[2].args).toEqual({ options: { host: "10.0.0.1", count: 3, packetSize: null } });
    expect(store.getState().running).toBe(true);

    ipc.emit("ping://data", "PING 10.0.0.1 56(84) bytes of data.");
    ipc.emit("ping://data", "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms");
    ipc.emit("ping://stopped", null);
    ipc.emit("ping://data", "late line");

    expect(store.getState().lines).toEqual([
      "PING 10.0.0.1 56(84) bytes of data.",
      "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms",
    ]);
    expect(store.getState().running).toBe(false);
    expect(ipc.listenerCount("ping://data") + ipc.listenerCount("ping://stopped")).toBe(0);
  });

  it("shows a start failure verbatim, idles, and drops its listeners", async () => {
    const ipc = installFakeIpc({ start_ping: () => Promise.reject("Host is required") });
    const store = createPingStore({ target: "   " });
    await store.getState().start();
    expect(store.getState()).toMatchObject({ running: false, error: "Host is required" });
    expect(ipc.listenerCount("ping://data")).toBe(0);
  });

  it("a new start clears the previous output and error", async () => {
    const ipc = installFakeIpc({ start_ping: () => Promise.reject("Host is required") });
    const store = createPingStore();
    await store.getState().start();
    ipc.handlers.set("start_ping", () => null);
    await store.getState().start();
    expect(store.getState()).toMatchObject({ running: true, error: null, lines: [] });
  });

  it("stop calls stop_ping, idles even when it fails, and ignores later lines", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const ipc = installFakeIpc({ start_ping: () => null, stop_ping: () => Promise.reject("gone") });
    const store = createPingStore({ count: "" });
    await store.getState().start();
    ipc.emit("ping://data", "one");
    await store.getState().stop();
    ipc.emit("ping://data", "two");
    expect(store.getState()).toMatchObject({ running: false, lines: ["one"], error: null });
    expect(ipc.calls.filter((c) => c.cmd === "stop_ping")).toHaveLength(1);
    expect(warn).toHaveBeenCalled();
  });

  it("a panel gone before its listeners arrived removes them and never starts", async () => {
    const ipc = installFakeIpc({ start_ping: () => null });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const listen = ipc.listen.bind(ipc);
    ipc.listen = async (event, handler) => {
      await gate;
      return listen(event, handler);
    };
    const store = createPingStore();
    const started = store.getState().start();
    store.getState().dispose();
    release();
    await started;
    expect(ipc.calls.some((c) => c.cmd === "start_ping")).toBe(false);
    expect(ipc.listenerCount("ping://data")).toBe(0);
  });

  it("leaving while running removes the listeners without calling stop_ping", async () => {
    const ipc = installFakeIpc({ start_ping: () => null, stop_ping: () => null });
    const store = createPingStore();
    await store.getState().start();
    store.getState().dispose();
    expect(ipc.listenerCount("ping://data") + ipc.listenerCount("ping://stopped")).toBe(0);
    expect(ipc.calls.some((c) => c.cmd === "stop_ping")).toBe(false);
  });
});
