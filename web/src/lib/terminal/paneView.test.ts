import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import { resetTerminalStores } from "../../test/terminalStores";
import { getPaneLog, usePaneStore } from "../../stores/terminal/paneStore";
import { attachPaneView, sendInput, type EmulatorSink } from "./paneView";
import type { PaneKey } from "./types";

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};
const paneStore = () => usePaneStore.getState();
const commands = (ipc: FakeIpc) => ipc.calls.filter((c) => !c.cmd.startsWith("plugin:"));
const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const EVENTS = ["terminal://data", "terminal://connected", "terminal://closed", "terminal://error", "terminal://hostkey"];

class Screen implements EmulatorSink {
  out: string[] = [];
  write(data: string | Uint8Array) {
    this.out.push(typeof data === "string" ? data : new TextDecoder().decode(data));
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
    expect(order).toEqual([...EVENTS, "terminal_status", "terminal_connect"]);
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
