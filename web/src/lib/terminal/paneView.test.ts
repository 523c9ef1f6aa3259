import { createHash } from "node:crypto";
import { Terminal } from "@xterm/xterm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import { resetTerminalStores } from "../../test/terminalStores";
import { getPaneLog, usePaneStore } from "../../stores/terminal/paneStore";
import { withSetFromBase64 } from "../../test/base64Engine";
import { ACK_STEP, attachPaneView, sendInput, sendResize, type EmulatorSink } from "./paneView";
import type { PaneKey } from "./types";

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};
const paneStore = () => usePaneStore.getState();
const FLOW = ["terminal_view", "terminal_ack"];
/** The calls of the session's commands (the flow commands are looked at on their own). */
const commands = (ipc: FakeIpc) => ipc.calls.filter((c) => !c.cmd.startsWith("plugin:") && !FLOW.includes(c.cmd));
const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const EVENTS = ["terminal://data", "terminal://connected", "terminal://closed", "terminal://error", "terminal://hostkey"];

class Screen implements EmulatorSink {
  out: string[] = [];
  private utf8 = new TextDecoder();
  write(data: string | Uint8Array) {
    this.out.push(typeof data === "string" ? data : this.utf8.decode(data, { stream: true }));
  }
  get text() {
    return this.out.join("");
  }
}

function desktop(handlers: Record<string, CommandHandler> = {}): FakeIpc {
  return installFakeIpc({
    terminal_connect: () => null,
    terminal_connect_serial: () => null,
    terminal_status: () => ({ connectionId: null, alive: false, buffer: "" }),
    terminal_write: () => null,
    terminal_resize: () => null,
    terminal_view: () => null,
    terminal_ack: () => null,
    ...handlers,
  });
}

const mounted: Array<() => void> = [];

async function mount(paneId: PaneKey = "pane-0") {
  const screen = new Screen();
  const detach = attachPaneView(paneId, screen);
  mounted.push(detach);
  await flush();
  return { screen, detach };
}

beforeEach(() => resetTerminalStores());
afterEach(() => {
  for (const detach of mounted.splice(0)) detach();
});

describe("terminal view session", () => {
  it("in the browser preview writes its one grey line and listens to nothing", async () => {
    paneStore().connect("pane-0", "c1");
    const { screen } = await mount();
    expect(screen.text).toBe("\x1b[90mTerminal is available in the desktop app.\x1b[0m");
  });

  it("registers all five listeners before it starts the session", async () => {
    const ipc = desktop();
    paneStore().connect("pane-0", "c1");
    await mount();
    const order = ipc.calls.map((c) => (c.cmd === "plugin:event|listen" ? c.args.event : c.cmd));
    expect(order).toEqual([...EVENTS, "terminal_view", "terminal_status", "terminal_connect"]);
  });

  it("re-attaches to its own live session: scroll-back shown, connected, no new connect, log untouched", async () => {
    const ipc = desktop({ terminal_status: () => ({ connectionId: "c1", alive: true, buffer: b64("sw1# ✓") }) });
    paneStore().connect("pane-0", "c1");
    await paneStore().startSession("pane-0");
    ipc.calls.length = 0;
    const { screen } = await mount();
    expect(screen.text).toBe("sw1# ✓");
    expect(paneStore().panes["pane-0"]).toMatchObject({ connected: true, connecting: false });
    expect(commands(ipc).map((c) => c.cmd)).toEqual(["terminal_status"]);
    expect(getPaneLog("pane-0")).toBe("");
  });

  it.each<[string, () => void, CommandHandler]>([
    ["the pane was re-targeted since", () => paneStore().connect("pane-0", "c1"), () => ({ connectionId: "c1", alive: true, buffer: "" })],
    ["the session has ended", () => undefined, () => ({ connectionId: "c1", alive: false, buffer: "" })],
    ["the backend holds another connection", () => undefined, () => ({ connectionId: "c2", alive: true, buffer: "" })],
    [
      "terminal_status fails",
      () => undefined,
      () => {
        throw "boom";
      },
    ],
  ])("starts anew when %s", async (_n, between, status) => {
    const ipc = desktop({ terminal_status: status });
    paneStore().connect("pane-0", "c1");
    await paneStore().startSession("pane-0");
    between();
    ipc.calls.length = 0;
    await mount();
    expect(commands(ipc).map((c) => c.cmd)).toEqual(["terminal_status", "terminal_connect"]);
  });

  it("a serial pane never re-attaches", async () => {
    const ipc = desktop();
    paneStore().openSerial("pane-2", "/dev/ttyUSB0", 115200);
    await mount("pane-2");
    expect(commands(ipc)).toEqual([{ cmd: "terminal_connect_serial", args: { paneId: "pane-2", path: "/dev/ttyUSB0", baud: 115200 } }]);
  });

  it("a view gone before its listeners were registered removes them and starts nothing", async () => {
    const ipc = desktop();
    paneStore().connect("pane-0", "c1");
    const detach = attachPaneView("pane-0", new Screen());
    detach();
    await flush();
    expect(commands(ipc)).toEqual([]);
    for (const e of EVENTS) expect(ipc.listenerCount(e)).toBe(0);
  });

  it("choosing the same connection again restarts the session in the same view", async () => {
    const ipc = desktop();
    paneStore().connect("pane-0", "c1");
    await mount();
    paneStore().connect("pane-0", "c1");
    await flush();
    expect(commands(ipc).filter((c) => c.cmd === "terminal_connect")).toHaveLength(2);
  });
});

describe("terminal view events", () => {
  it("handles its own pane's events and ignores the others'", async () => {
    const ipc = desktop();
    paneStore().connect("pane-1", "c1");
    const { screen, detach } = await mount("pane-1");
    ipc.emit("terminal://data", { paneId: "pane-0", data: b64("not mine") });
    ipc.emit("terminal://connected", { paneId: "pane-1" });
    expect(paneStore().panes["pane-1"].connected).toBe(true);
    ipc.emit("terminal://hostkey", { paneId: "pane-1", host: "sw1:22", status: "new", got: "SHA256:k" });
    ipc.emit("terminal://data", { paneId: "pane-1", data: b64("login: ") });
    ipc.emit("terminal://error", { paneId: "pane-1", message: "Authentication failed" });
    ipc.emit("terminal://closed", { paneId: "pane-1" });
    expect(screen.text).toBe(
      "\x1b[90m✓ host key pinned for sw1:22 — SHA256:k\x1b[0m\r\n" +
        "login: " +
        "\r\n\x1b[31mAuthentication failed\x1b[0m" +
        "\r\n\x1b[90m— session closed —\x1b[0m",
    );
    expect(getPaneLog("pane-1")).toBe("login: ");
    expect(paneStore().panes["pane-1"]).toMatchObject({
      connectionId: "c1",
      connected: false,
      connecting: false,
      sessionError: "Authentication failed",
      hasLog: true,
    });
    detach();
    for (const e of EVENTS) expect(ipc.listenerCount(e)).toBe(0);
  });
});

describe("closing line", () => {
  it.each([
    ["no reason", undefined, "\r\n\x1b[90m— session closed —\x1b[0m"],
    ["the backend's reason", "Connection closed by the server", "\r\n\x1b[90m— session closed: Connection closed by the server —\x1b[0m"],
    ["a server's words with control characters", "bye\x1b]0;owned\x07\r\n now", "\r\n\x1b[90m— session closed: bye]0;owned now —\x1b[0m"],
    ["not text", 42, "\r\n\x1b[90m— session closed —\x1b[0m"],
  ])("%s", async (_name, reason, expected) => {
    const ipc = desktop();
    paneStore().connect("pane-1", "c1");
    const { screen, detach } = await mount("pane-1");
    ipc.emit("terminal://closed", { paneId: "pane-1", reason });
    expect(screen.text).toBe(expected);
    detach();
  });
});

describe("keyboard input", () => {
  function panes(connected: PaneKey[]) {
    for (const p of ["pane-0", "pane-1", "pane-2", "pane-3"] as PaneKey[]) {
      paneStore().connect(p, "c1");
      if (connected.includes(p)) paneStore().setConnected(p, true);
    }
  }

  it.each<[string, boolean, "single" | "double" | "quad", PaneKey[], PaneKey, PaneKey[]]>([
    ["mirroring off: the typing pane, connected or not", false, "quad", ["pane-0"], "pane-1", ["pane-1"]],
    ["double: connected shown panes only", true, "double", ["pane-0", "pane-1", "pane-2"], "pane-1", ["pane-0", "pane-1"]],
    ["the typing pane only when connected", true, "quad", ["pane-0", "pane-3"], "pane-1", ["pane-0", "pane-3"]],
    ["single shows pane-0 only", true, "single", ["pane-0", "pane-1"], "pane-0", ["pane-0"]],
  ])("%s", (_n, mirror, layout, connected, typing, targets) => {
    const ipc = desktop();
    panes(connected);
    usePaneStore.setState({ mirrorInput: mirror, layout });
    sendInput(typing, "ls\r");
    expect(commands(ipc)).toEqual(targets.map((paneId) => ({ cmd: "terminal_write", args: { paneId, data: "ls\r" } })));
  });

  it("a refused write shows on the typing pane only", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    desktop({
      terminal_write: () => {
        throw "Session is no longer accepting input";
      },
    });
    panes(["pane-0", "pane-1"]);
    usePaneStore.setState({ mirrorInput: true, layout: "double" });
    sendInput("pane-1", "x");
    await flush();
    expect(paneStore().panes["pane-1"].sessionError).toBe("Input not delivered: Session is no longer accepting input");
    expect(paneStore().panes["pane-0"].sessionError).toBeNull();
    expect(console.error).toHaveBeenCalledWith("terminal_write failed for pane-0", "Session is no longer accepting input");
  });
});

describe("terminal view size", () => {
  it("sends columns as cols and rows as rows", () => {
    const ipc = desktop();
    sendResize("pane-0", 132, 43);
    expect(commands(ipc)).toEqual([{ cmd: "terminal_resize", args: { paneId: "pane-0", cols: 132, rows: 43 } }]);
  });
});

/** An emulator that parses each write a moment later, as xterm does, and then calls back. */
class SlowScreen extends Screen {
  write(data: string | Uint8Array, done?: () => void) {
    super.write(data);
    setTimeout(() => done?.(), 1);
  }
}

/** Reads what it was given only when it parses it, later, as the real emulator does. */
class LateScreen extends Screen {
  write(data: string | Uint8Array, done?: () => void) {
    setTimeout(() => {
      super.write(data);
      done?.();
    }, 1);
  }
}

describe("terminal view flow", () => {
  const acked = (ipc: FakeIpc) =>
    ipc.calls.filter((c) => c.cmd === "terminal_ack").reduce((n, c) => n + (c.args.bytes as number), 0);

  it("tells the backend when it attaches and when it goes", async () => {
    const ipc = desktop();
    paneStore().connect("pane-0", "c1");
    const { detach } = await mount();
    detach();
    await flush();
    const flow = ipc.calls.filter((c) => c.cmd === "terminal_view").map((c) => c.args);
    expect(flow).toEqual([
      { paneId: "pane-0", attached: true },
      { paneId: "pane-0", attached: false },
    ]);
  });

  it("acknowledges every byte once the emulator has parsed it, a split character included", async () => {
    const ipc = desktop();
    paneStore().connect("pane-0", "c1");
    const screen = new SlowScreen();
    mounted.push(attachPaneView("pane-0", screen));
    await flush();
    const check = new TextEncoder().encode("✓");
    const part = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
    ipc.emit("terminal://data", { paneId: "pane-0", data: b64("ok ") });
    ipc.emit("terminal://data", { paneId: "pane-0", data: part(check.slice(0, 1)) });
    ipc.emit("terminal://data", { paneId: "pane-0", data: part(check.slice(1)) });
    ipc.emit("terminal://data", { paneId: "pane-1", data: b64("not mine") });
    expect(acked(ipc)).toBe(0); // nothing parsed yet
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.text).toBe("ok ✓");
    expect(acked(ipc)).toBe(3 + 3);
    expect(ipc.calls.filter((c) => c.cmd === "terminal_ack").every((c) => c.args.paneId === "pane-0")).toBe(true);
  });

  it.each([
    ["new arrays", async (run: () => Promise<void>) => run()],
    ["buffers used again", withSetFromBase64],
  ])("the emulator reads each event's own bytes however late it parses them (%s)", async (_how, engine) => {
    await engine(async () => {
      const ipc = desktop();
      paneStore().connect("pane-0", "c1");
      const screen = new LateScreen();
      mounted.push(attachPaneView("pane-0", screen));
      await flush();
      const events = ["first line\r\n", "second\r\n", "é€ third\r\n", "x".repeat(70_000), "end"];
      for (const e of events) ipc.emit("terminal://data", { paneId: "pane-0", data: b64(e) });
      await vi.waitFor(() => expect(screen.out.length).toBe(events.length), { timeout: 2000, interval: 5 });
      expect(screen.text).toBe(events.join(""));
      expect(getPaneLog("pane-0")).toBe(events.join(""));
    });
  });

  // The backend's side as it behaves (its marks): output goes out in batches while no more than
  // HIGH bytes are unacknowledged, stops above it, and starts again once no more than LOW are.
  const HIGH = 1 << 20;
  const LOW = 512 << 10;
  function holdingBackend(ipc: FakeIpc, total: number, chunk: (n: number) => string) {
    const source = createHash("sha256");
    let sent = 0;
    let outstanding = 0;
    let paused = false;
    let n = 0;
    let resolveDone!: () => void;
    let rejectDone!: (e: Error) => void;
    const done = new Promise<void>((resolve, reject) => {
      resolveDone = resolve;
      rejectDone = reject;
    });
    // A view that stops acknowledging holds the backend back for good: fail then, not at the time limit.
    let seen = -1;
    const watchdog = setInterval(() => {
      if (sent === seen && sent < total) rejectDone(new Error(`output stalled at ${sent} bytes`));
      seen = sent;
    }, 10_000);
    void done.finally(() => clearInterval(watchdog)).catch(() => undefined);
    const pump = () => {
      while (sent < total && !paused) {
        const text = chunk(n++).slice(0, total - sent);
        source.update(text);
        sent += text.length;
        outstanding += text.length;
        ipc.emit("terminal://data", { paneId: "pane-0", data: btoa(text) });
        if (outstanding > HIGH) paused = true;
        if (n % 8 === 0) break; // yield to the page between short runs of events
      }
      if (sent >= total) resolveDone();
      else if (!paused) setTimeout(pump, 0);
    };
    ipc.handlers.set("terminal_ack", (args) => {
      outstanding -= args.bytes as number;
      if (paused && outstanding <= LOW) {
        paused = false;
        setTimeout(pump, 0);
      }
      return null;
    });
    return { start: pump, done, digest: () => source.digest("hex"), sent: () => sent, outstanding: () => outstanding };
  }

  it(
    "200 MB reach the real emulator whole and in order, its queue bounded and nothing discarded",
    // Through buffers used again, as in WebKit, which the emulator reads only when it parses.
    () => withSetFromBase64(async () => {
      const TOTAL = 200_000_000;
      const warn = vi.spyOn(console, "warn");
      const ipc = desktop();
      paneStore().connect("pane-0", "c1");
      const term = new Terminal({ cols: 80, rows: 24, scrollback: 5000 });
      const received = createHash("sha256");
      let receivedBytes = 0;
      let queued = 0;
      let peakQueued = 0;
      const sink: EmulatorSink = {
        write(data, done) {
          queued += data.length;
          peakQueued = Math.max(peakQueued, queued);
          term.write(data, () => {
            // What it was given, as it is once parsed: a buffer used again too early shows here.
            received.update(data);
            receivedBytes += data.length;
            queued -= data.length;
            done?.();
          });
        },
      };
      mounted.push(attachPaneView("pane-0", sink));
      await flush();
      const line = (k: number) => `${String(k).padStart(9, "0")} ${"abcdefghijklmnopqrstuvwxyz".slice(k % 26)}\r\n`;
      const chunk = (n: number) => {
        let text = "";
        for (let k = n * 1000; text.length < 32768; k++) text += line(k);
        return text;
      };
      const backend = holdingBackend(ipc, TOTAL, chunk);
      backend.start();
      await backend.done;
      await vi.waitFor(() => expect(backend.outstanding()).toBe(0), { timeout: 60_000, interval: 20 });
      expect(receivedBytes).toBe(TOTAL);
      expect(received.digest("hex")).toBe(backend.digest());
      expect(peakQueued).toBeLessThanOrEqual(HIGH + 8 * 32768 + ACK_STEP);
      expect(warn.mock.calls.filter((c) => String(c[0]).includes("write data discarded"))).toEqual([]);
      // The session log keeps only its newest characters.
      expect(getPaneLog("pane-0").length).toBeLessThanOrEqual(500_000);
      term.dispose();
    }),
    240_000,
  );
});
