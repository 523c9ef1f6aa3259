import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetTerminalStores, panes, reject, commands, desktop } from "../../test/terminalStores";
import { freshPane } from "../../lib/terminal/types";
import { PANE_LOG_LIMIT, getPaneLog, startedEpoch, watchPanes } from "./paneStore";

beforeEach(() => resetTerminalStores());
afterEach(() => vi.useRealTimers());

describe("panes", () => {
  it("connect and openSerial replace each other's target and raise the epoch", () => {
    panes().appendLog("pane-1", "old");
    panes().setSessionError("pane-1", "Authentication failed");
    panes().connect("pane-1", "c1");
    expect(panes().panes["pane-1"]).toEqual({ ...freshPane(1), connectionId: "c1", connecting: true });
    expect(getPaneLog("pane-1")).toBe("");
    panes().openSerial("pane-1", "/dev/ttyUSB0", 115200);
    expect(panes().panes["pane-1"]).toMatchObject({
      connectionId: null,
      serial: { protocol: "serial", name: "/dev/ttyUSB0 @ 115200", path: "/dev/ttyUSB0", baud: 115200 },
      reconnectEpoch: 2,
    });
  });

  it.each([
    ["exactly the limit is kept whole", [PANE_LOG_LIMIT], PANE_LOG_LIMIT, 0],
    ["one more drops the oldest character only", [PANE_LOG_LIMIT, 1], PANE_LOG_LIMIT, 1],
    ["a single oversized chunk keeps its tail", [PANE_LOG_LIMIT + 7], PANE_LOG_LIMIT, 7],
    ["whole old chunks go first", [10, 20, PANE_LOG_LIMIT - 5], PANE_LOG_LIMIT, 25],
  ])("session log: %s", (_name, sizes, kept, dropped) => {
    let all = "";
    sizes.forEach((n, i) => {
      const chunk = String.fromCharCode(97 + i).repeat(n - 1) + String(i % 10);
      all += chunk;
      panes().appendLog("pane-0", chunk);
    });
    const log = getPaneLog("pane-0");
    expect(log.length).toBe(kept);
    expect(log).toBe(all.slice(dropped));
    expect(panes().panes["pane-0"].hasLog).toBe(true);
  });

  // Output as it comes from a session: bytes in events that split characters anywhere.
  it.each([
    ["one-byte characters", "a", 2_000_000],
    ["three-byte characters", "€", 700_000],
    ["four-byte characters (two string units each)", "😀", 520_000],
  ])("session log of output bytes, %s: exactly the newest characters", (_name, ch, count) => {
    const all = ch.repeat(count) + "end";
    const bytes = new TextEncoder().encode(all);
    for (let at = 0; at < bytes.length; at += 4099) panes().appendOutput("pane-0", bytes.subarray(at, at + 4099));
    const log = getPaneLog("pane-0");
    expect(log.length).toBe(PANE_LOG_LIMIT);
    expect(log === all.slice(-PANE_LOG_LIMIT)).toBe(true);
    expect(panes().panes["pane-0"].hasLog).toBe(true);
  });

  it("output bytes reach the watchers that want them as whole characters, and only those", () => {
    const seen: string[] = [];
    const unwanted: string[] = [];
    let wants = true;
    const stops = [
      watchPanes({ output: (_p, text) => seen.push(text), wantsOutput: () => wants }),
      watchPanes({ output: (_p, text) => unwanted.push(text), wantsOutput: () => false }),
    ];
    const utf8 = new TextEncoder();
    const split = utf8.encode("a€b");
    for (const [from, to] of [[0, 2], [2, 4], [4, 5]]) panes().appendOutput("pane-0", split.subarray(from, to));
    expect(seen).toEqual(["a", "€", "b"]);
    wants = false;
    panes().appendOutput("pane-0", utf8.encode(" hidden"));
    expect(seen).toEqual(["a", "€", "b"]);
    expect(unwanted).toEqual([]);
    expect(getPaneLog("pane-0")).toBe("a€b hidden");
    for (const stop of stops) stop();
  });

  it("disconnect hides the log action but keeps the text until the next connect", async () => {
    const ipc = desktop({ terminal_disconnect: reject("No active session for pane 'pane-0'") });
    panes().connect("pane-0", "c1");
    panes().appendLog("pane-0", "banner");
    await panes().disconnect("pane-0");
    expect(panes().panes["pane-0"]).toEqual(freshPane(1));
    expect(getPaneLog("pane-0")).toBe("banner");
    expect(commands(ipc)).toEqual([{ cmd: "terminal_disconnect", args: { paneId: "pane-0" } }]);
    panes().connect("pane-0", "c1");
    expect(getPaneLog("pane-0")).toBe("");
  });

  it.each([
    ["saved connection", () => panes().connect("pane-3", "c1"), "terminal_connect", { paneId: "pane-3", connectionId: "c1" }],
    [
      "serial console",
      () => panes().openSerial("pane-3", "/dev/ttyS0", 9600),
      "terminal_connect_serial",
      { paneId: "pane-3", path: "/dev/ttyS0", baud: 9600 },
    ],
  ])("startSession of a %s records the epoch and sends one command", async (_n, bind, command, args) => {
    const ipc = desktop({ [command]: () => null });
    expect(startedEpoch("pane-3")).toBe(-1);
    bind();
    await panes().startSession("pane-3");
    expect(commands(ipc)).toEqual([{ cmd: command, args }]);
    expect(startedEpoch("pane-3")).toBe(1);
    expect(panes().panes["pane-3"].connecting).toBe(true);
  });

  it("a rejected start leaves the pane bound, not connecting, with the error", async () => {
    desktop({ terminal_connect: reject("Vault is locked") });
    panes().connect("pane-0", "c1");
    await panes().startSession("pane-0");
    expect(panes().panes["pane-0"]).toMatchObject({ connectionId: "c1", connecting: false, sessionError: "Vault is locked" });
  });

  it("startSession ignores unknown panes and unbound ones", async () => {
    const ipc = desktop();
    await panes().startSession("pane-9");
    await panes().startSession("pane-1");
    expect(commands(ipc)).toEqual([]);
    expect(startedEpoch("pane-1")).toBe(0);
  });
});
