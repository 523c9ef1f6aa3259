import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import { resetTerminalStores } from "../../test/terminalStores";
import { SCRIPTS_STORAGE_KEY, SCRIPT_TEMPLATES, type AutomationScript } from "../../lib/terminal/scripts";
import { freshPane, type ConnectionSummary } from "../../lib/terminal/types";
import { IDLE_LOCK_MS } from "../../lib/vault/idleLock";
import { useHealthNeighbours } from "../../lib/health/neighbours";
import { useAutomationStore } from "./automationStore";
import { LAUNCH_DELAY_MS, LAUNCH_WATCH_MS, launchDeviceFix } from "./deviceFixes";
import { PANE_LOG_LIMIT, getPaneLog, startedEpoch, usePaneStore } from "./paneStore";
import { useVaultStore } from "./vaultStore";

const vault = () => useVaultStore.getState();
const panes = () => usePaneStore.getState();
const automation = () => useAutomationStore.getState();
const reject = (text: string) => () => {
  throw text;
};
const commands = (ipc: FakeIpc) => ipc.calls.filter((c) => !c.cmd.startsWith("plugin:"));

const core: ConnectionSummary = {
  id: "c1",
  name: "Core switch",
  protocol: "ssh",
  host: "10.0.0.1",
  port: 22,
  username: "admin",
  authKind: "password",
  hasSecret: true,
  updatedAt: 1_700_000_000,
};

function desktop(handlers: Record<string, CommandHandler> = {}): FakeIpc {
  return installFakeIpc({ terminal_write: () => null, terminal_disconnect: () => null, ...handlers });
}

beforeEach(() => resetTerminalStores());
afterEach(() => vi.useRealTimers());

describe("vault", () => {
  it("in the browser preview marks the store and calls nothing", async () => {
    await vault().refreshStatus();
    expect(vault().status).toEqual({ exists: false, unlocked: false });
    expect(vault().vaultError).toBe("preview");
  });

  it("loads the connections once the backend reports the vault unlocked", async () => {
    const ipc = desktop({ vault_status: () => ({ exists: true, unlocked: true }), list_connections: () => [core] });
    await vault().refreshStatus();
    expect(vault().connections).toEqual([core]);
    expect(commands(ipc).map((c) => c.cmd)).toEqual(["vault_status", "list_connections"]);
  });

  it("keeps the last status when vault_status fails", async () => {
    desktop({ vault_status: () => ({ exists: true, unlocked: false }) });
    await vault().refreshStatus();
    desktop({ vault_status: reject("unable to open database file") });
    await vault().refreshStatus();
    expect(vault().status).toEqual({ exists: true, unlocked: false });
    expect(vault().vaultError).toBe("unable to open database file");
  });

  it.each([
    ["initVault", "vault_init", "Vault already exists — unlock it instead"],
    ["unlockVault", "vault_unlock", "Wrong master password"],
  ] as const)("%s: a refusal is kept verbatim and the state stays", async (action, command, text) => {
    const ipc = desktop({ vault_status: () => ({ exists: true, unlocked: false }), [command]: reject(text) });
    await vault().refreshStatus();
    expect(await vault()[action]("correct horse battery")).toBe(false);
    expect(vault().vaultError).toBe(text);
    expect(vault().status).toEqual({ exists: true, unlocked: false });
    expect(commands(ipc).find((c) => c.cmd === command)?.args).toEqual({ master: "correct horse battery" });
  });

  it("unlocking clears an old error and loads the connections", async () => {
    let unlocked = false;
    desktop({
      vault_status: () => ({ exists: true, unlocked }),
      vault_unlock: () => {
        unlocked = true;
        return null;
      },
      list_connections: () => [core],
    });
    useVaultStore.setState({ vaultError: "Wrong master password" });
    expect(await vault().unlockVault("correct horse battery")).toBe(true);
    expect(vault().vaultError).toBeNull();
    expect(vault().status?.unlocked).toBe(true);
    expect(vault().connections).toEqual([core]);
  });

  it("lockVault disconnects every pane in order, then locks, and resets the view even when all fail", async () => {
    const ipc = desktop({ terminal_disconnect: reject("no"), vault_lock: reject("no") });
    useVaultStore.setState({ status: { exists: true, unlocked: true }, connections: [core] });
    usePaneStore.setState({ layout: "quad", mirrorInput: true });
    panes().connect("pane-2", "c1");
    panes().setActivePaneId("pane-2");
    panes().appendLog("pane-2", "router#");
    await vault().lockVault();
    expect(commands(ipc).map((c) => `${c.cmd} ${c.args.paneId ?? ""}`.trim())).toEqual([
      "terminal_disconnect pane-0",
      "terminal_disconnect pane-1",
      "terminal_disconnect pane-2",
      "terminal_disconnect pane-3",
      "vault_lock",
    ]);
    expect(vault()).toMatchObject({ status: { exists: true, unlocked: false }, connections: [] });
    expect(panes()).toMatchObject({
      layout: "single",
      activePaneId: "pane-0",
      mirrorInput: false,
    });
    expect(panes().panes["pane-2"]).toEqual(freshPane());
    expect(getPaneLog("pane-2")).toBe("router#");
  });

  it("the idle lock locks through this store once the vault has been unlocked for 15 idle minutes", async () => {
    vi.useFakeTimers();
    const ipc = desktop({ vault_lock: () => null });
    panes().connect("pane-1", "c1");
    useVaultStore.setState({ status: { exists: true, unlocked: true } });
    await vi.advanceTimersByTimeAsync(IDLE_LOCK_MS - 1);
    expect(commands(ipc)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(commands(ipc).map((c) => c.cmd)).toEqual([...Array(4).fill("terminal_disconnect"), "vault_lock"]);
    expect(vault().status).toEqual({ exists: true, unlocked: false });
    expect(panes().panes["pane-1"]).toEqual(freshPane());
    await vi.advanceTimersByTimeAsync(IDLE_LOCK_MS * 2);
    expect(commands(ipc)).toHaveLength(5);
  });

  it("saveConnection sends absent secrets as null and lets a rejection through", async () => {
    const ipc = desktop({ save_connection: () => "c9", list_connections: () => [core] });
    const record = { name: "Edge", protocol: "ssh", host: "10.0.0.2", port: 22, username: "ops", authKind: "password" };
    expect(await vault().saveConnection(record)).toBe("c9");
    expect(commands(ipc)[0].args).toEqual({ connection: record, secret: null, keyPassphrase: null });
    expect(vault().connections).toEqual([core]);
    ipc.handlers.set("save_connection", reject("Vault is locked"));
    await expect(vault().saveConnection(record, "s3cret")).rejects.toBe("Vault is locked");
  });

  it("deleteConnection reports a failure in vaultError and clears it on success", async () => {
    const ipc = desktop({ delete_connection: reject("Vault is locked"), list_connections: () => [] });
    await vault().deleteConnection("c1");
    expect(vault().vaultError).toBe("Vault is locked");
    ipc.handlers.set("delete_connection", () => null);
    await vault().deleteConnection("c1");
    expect(vault().vaultError).toBeNull();
    expect(commands(ipc).map((c) => c.cmd)).toEqual(["delete_connection", "delete_connection", "list_connections"]);
  });
});

describe("health check link", () => {
  it("gives a stable view that follows the store and launches fixes on the active pane", () => {
    const link = useHealthNeighbours.getState().terminal!;
    const first = link.getState();
    expect(first).toEqual({ unlocked: false, connections: [] });
    useVaultStore.setState({ vaultError: "Wrong master password" });
    expect(link.getState()).toBe(first);
    useVaultStore.setState({ status: { exists: true, unlocked: true }, connections: [core] });
    expect(link.getState()).toEqual({ unlocked: true, connections: [core] });
    link.launchRemediation("c1", { id: "fix-x", name: "X", description: "", steps: [] }, () => undefined);
    expect(panes().panes["pane-0"]).toMatchObject({ connectionId: "c1", connecting: true });
    expect(automation().scripts.some((s) => s.id === "fix-x")).toBe(true);
  });
});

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

describe("scripts", () => {
  const prompt = (value: string, send = ""): AutomationScript => ({
    id: "custom-t",
    name: "T",
    description: "",
    steps: [
      { id: "1", type: "expect", value, send },
      { id: "2", type: "expect", value: "never-matches-xyz$", send: "" },
    ],
  });

  function runOn(script: AutomationScript): FakeIpc {
    const ipc = desktop();
    automation().loadScripts();
    automation().saveScript(script);
    panes().connect("pane-0", "c1");
    panes().setConnected("pane-0", true);
    automation().runScript(script.id);
    return ipc;
  }

  const writes = (ipc: FakeIpc) => commands(ipc).filter((c) => c.cmd === "terminal_write").map((c) => c.args.data);

  it.each([
    ["absent", null, SCRIPT_TEMPLATES.map((s) => s.id)],
    ["not JSON", "{oops", SCRIPT_TEMPLATES.map((s) => s.id)],
    ["not a list", '{"a":1}', SCRIPT_TEMPLATES.map((s) => s.id)],
    ["an empty list", "[]", []],
    ["a stored list", JSON.stringify([prompt("x")]), ["custom-t"]],
  ])("loading with %s storage", (_n, text, ids) => {
    if (text !== null) localStorage.setItem(SCRIPTS_STORAGE_KEY, text);
    automation().loadScripts();
    expect(automation().scripts.map((s) => s.id)).toEqual(ids);
  });

  it("saving replaces by id or appends, and stores the whole list", () => {
    automation().loadScripts();
    automation().saveScript(prompt("a"));
    automation().saveScript({ ...prompt("b"), name: "T2" });
    const stored = JSON.parse(localStorage.getItem(SCRIPTS_STORAGE_KEY)!) as AutomationScript[];
    expect(stored.length).toBe(SCRIPT_TEMPLATES.length + 1);
    expect(stored.at(-1)).toMatchObject({ id: "custom-t", name: "T2" });
    expect(automation().scripts).toEqual(stored);
  });

  it.each([
    ["a bare prompt", "[#]$", ["router#"], true],
    ["a prompt wrapped in colour", "[#]$", ["\x1b[1mrouter#\x1b[0m"], true],
    ["a prompt split across chunks", "router#$", ["rout", "er", "#"], true],
    ["a prompt followed by a line break", "[#]$", ["router#\r\n"], false],
    ["text after the prompt", "[#]$", ["router# show"], false],
    ["a match within the last 8192 characters", "start[^#]*#$", ["start", "x".repeat(8000), "#"], true],
    ["a match that needs older output", "start[^#]*#$", ["start", "x".repeat(8192), "#"], false],
  ])("expect with %s", (_n, value, chunks, matched) => {
    const ipc = runOn(prompt(value, "show version"));
    for (const c of chunks) panes().appendLog("pane-0", c);
    expect(automation().scriptState?.activeStepIndex).toBe(matched ? 1 : 0);
    expect(writes(ipc)).toEqual(matched ? ["show version\n"] : []);
  });

  it("an expect step waits for output that arrives after it began", () => {
    const ipc = desktop();
    panes().connect("pane-0", "c1");
    panes().setConnected("pane-0", true);
    panes().appendLog("pane-0", "router#");
    automation().loadScripts();
    automation().saveScript(prompt("[#]$", "enable"));
    automation().runScript("custom-t");
    expect(automation().scriptState?.activeStepIndex).toBe(0);
    panes().appendLog("pane-0", "\r\nrouter#");
    expect(writes(ipc)).toEqual(["enable\n"]);
  });

  it("only the active pane's output is matched", () => {
    runOn(prompt("[#]$"));
    panes().appendLog("pane-1", "router#");
    expect(automation().scriptState?.activeStepIndex).toBe(0);
  });

  it("a command already ending in a carriage return is sent unchanged; a closed pane gets nothing", () => {
    const ipc = runOn(prompt("[#]$", "reload\r"));
    panes().appendLog("pane-0", "r#");
    expect(writes(ipc)).toEqual(["reload\r"]);
    const ipc2 = runOn(prompt("[#]$", "enable"));
    panes().setConnected("pane-0", false);
    panes().appendLog("pane-0", "r#");
    expect(writes(ipc2)).toEqual([]);
    expect(automation().scriptState?.activeStepIndex).toBe(1);
  });

  it("a regular expression that does not compile fails the run", () => {
    runOn(prompt("[oops"));
    panes().appendLog("pane-0", "router#");
    expect(automation().scriptState).toMatchObject({ status: "failed" });
    expect(automation().scriptState?.error).toMatch(/^Regex error: .+/);
  });

  it("runs delay steps in order, a value without a number waiting 0 ms, and completes", async () => {
    vi.useFakeTimers();
    const ipc = desktop();
    automation().loadScripts();
    automation().saveScript({
      id: "custom-d",
      name: "D",
      description: "",
      steps: [
        { id: "1", type: "delay", value: "250ms", send: "a" },
        { id: "2", type: "delay", value: "soon", send: "" },
        { id: "3", type: "delay", value: "100", send: "b\n" },
      ],
    });
    panes().connect("pane-0", "c1");
    panes().setConnected("pane-0", true);
    automation().runScript("custom-d");
    await vi.advanceTimersByTimeAsync(249);
    expect(writes(ipc)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes(ipc)).toEqual(["a\n"]);
    expect(automation().scriptState?.activeStepIndex).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(automation().scriptState?.activeStepIndex).toBe(2);
    await vi.advanceTimersByTimeAsync(100);
    expect(writes(ipc)).toEqual(["a\n", "b\n"]);
    expect(automation().scriptState).toEqual({ scriptId: "custom-d", activeStepIndex: 3, status: "completed", error: null });
  });

  it("a delay step whose pane was not connected sends nothing but advances; abort cancels the timer", async () => {
    vi.useFakeTimers();
    const ipc = desktop();
    automation().loadScripts();
    automation().runScript("template-linux-info");
    await vi.advanceTimersByTimeAsync(200);
    expect(automation().scriptState?.activeStepIndex).toBe(1);
    automation().abortScript();
    await vi.advanceTimersByTimeAsync(5000);
    expect(automation().scriptState).toBeNull();
    expect(writes(ipc)).toEqual([]);
  });

  it("deleting the running script stops its run", () => {
    runOn(prompt("[#]$"));
    automation().deleteScript("custom-t");
    expect(automation().scriptState).toBeNull();
    expect(automation().scripts.some((s) => s.id === "custom-t")).toBe(false);
  });

  it.each([
    ["connect", () => panes().connect("pane-2", "c1")],
    ["openSerial", () => panes().openSerial("pane-2", "/dev/ttyS0", 9600)],
    ["disconnect", () => void panes().disconnect("pane-2")],
  ])("%s of any pane aborts the run", (_n, act) => {
    runOn(prompt("[#]$"));
    act();
    expect(automation().scriptState).toBeNull();
  });

  describe("device-fix launches", () => {
    const fix: AutomationScript = {
      id: "fix-port",
      name: "Fix",
      description: "",
      steps: [{ id: "1", type: "expect", value: "[#]$", send: "end" }],
    };

    function launch(): ReturnType<typeof vi.fn> {
      vi.useFakeTimers();
      desktop();
      automation().loadScripts();
      const onSettle = vi.fn();
      panes().setActivePaneId("pane-1");
      launchDeviceFix({ connectionId: "c1", script: fix, onSettle });
      return onSettle;
    }

    it("runs 800 ms after the pane connects and settles true when the run completes", async () => {
      const onSettle = launch();
      expect(panes().panes["pane-1"]).toMatchObject({ connectionId: "c1", connecting: true });
      expect(automation().scripts.some((s) => s.id === "fix-port")).toBe(true);
      panes().setConnected("pane-1", true);
      await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS - 1);
      expect(automation().scriptState).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(automation().scriptState?.status).toBe("running");
      panes().appendLog("pane-1", "switch#");
      // Completed only once the last command was taken by the pane.
      expect(onSettle).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(0);
      expect(onSettle.mock.calls).toEqual([[true]]);
    });

    it("settles false when the run fails", async () => {
      const onSettle = launch();
      automation().saveScript({ ...fix, steps: [{ id: "1", type: "expect", value: "(", send: "" }] });
      panes().setConnected("pane-1", true);
      await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
      panes().appendLog("pane-1", "x");
      expect(onSettle.mock.calls).toEqual([[false, expect.stringMatching(/^Regex error: /)]]);
    });

    it("a write that fails fails the step and the run, and settles false with the reason", async () => {
      const ipc = desktop({ terminal_write: reject("Pane pane-1 is not connected") });
      automation().loadScripts();
      const onSettle = vi.fn();
      vi.useFakeTimers();
      panes().setActivePaneId("pane-1");
      launchDeviceFix({ connectionId: "c1", script: fix, onSettle });
      panes().setConnected("pane-1", true);
      await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
      panes().appendLog("pane-1", "switch#");
      await vi.advanceTimersByTimeAsync(0);
      expect(commands(ipc).filter((c) => c.cmd === "terminal_write").length).toBe(1);
      expect(automation().scriptState).toEqual({
        scriptId: "fix-port",
        activeStepIndex: 0,
        status: "failed",
        error: "Write failed: Pane pane-1 is not connected",
      });
      expect(onSettle.mock.calls).toEqual([[false, "Write failed: Pane pane-1 is not connected"]]);
    });

    it("an aborted run settles false after the watch runs out, once", async () => {
      const onSettle = launch();
      panes().setConnected("pane-1", true);
      await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
      automation().abortScript();
      await vi.advanceTimersByTimeAsync(LAUNCH_WATCH_MS - 1);
      expect(onSettle).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      automation().runScript("fix-port");
      panes().appendLog("pane-1", "switch#");
      expect(onSettle.mock.calls).toEqual([[false]]);
    });

    it("does nothing when another pane became active meanwhile", async () => {
      const onSettle = launch();
      panes().setConnected("pane-1", true);
      panes().setActivePaneId("pane-0");
      await vi.advanceTimersByTimeAsync(LAUNCH_WATCH_MS * 2);
      expect(automation().scriptState).toBeNull();
      expect(onSettle).not.toHaveBeenCalled();
    });

    it("waits for a later successful connect when the first one fails", async () => {
      const onSettle = launch();
      panes().setConnected("pane-1", false);
      await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
      expect(automation().scriptState).toBeNull();
      panes().setConnected("pane-1", true);
      await vi.advanceTimersByTimeAsync(LAUNCH_DELAY_MS);
      expect(automation().scriptState?.scriptId).toBe("fix-port");
      expect(onSettle).not.toHaveBeenCalled();
    });
  });
});
