import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeIpc } from "../../test/fakeIpc";
import { resetTerminalStores, panes, automation, commands, desktop } from "../../test/terminalStores";
import { SCRIPTS_STORAGE_KEY, SCRIPT_TEMPLATES, type AutomationScript } from "../../lib/terminal/scripts";

beforeEach(() => resetTerminalStores());
afterEach(() => vi.useRealTimers());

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

  it("expect matches output that arrives as bytes with a character split across events", () => {
    const ipc = runOn(prompt("routér#$", "show version"));
    const bytes = new TextEncoder().encode("routér#");
    panes().appendOutput("pane-0", bytes.subarray(0, 5)); // "rout" and the first byte of "é"
    expect(automation().scriptState?.activeStepIndex).toBe(0);
    panes().appendOutput("pane-0", bytes.subarray(5));
    expect(automation().scriptState?.activeStepIndex).toBe(1);
    expect(writes(ipc)).toEqual(["show version\n"]);
  });

  // Each built-in template against the device it is written for. A step is [output that must not
  // satisfy it yet, the prompt that does, the command it then sends]; null for a delay step. The
  // output that must not satisfy a step is mostly the prompt of the mode before (an enable or a
  // configure that did not take), so every step waits for the mode its command needs.
  const CISCO_LOGIN = "User Access Verification\r\n";
  it.each<[string, Array<[string | null, string | null, string]>]>([
    ["template-cisco-diag", [
      [CISCO_LOGIN, "\r\nSwitch>", "enable"],
      ["\r\nSwitch>", "\r\nSwitch#", "show ip interface brief"],
      ["Interface              IP-Address      OK? Method Status\r\n", "\r\nSwitch#", "show version"],
    ]],
    ["template-cisco-port-reset", [
      [CISCO_LOGIN, "\r\nSwitch>", "enable"],
      ["\r\nSwitch>", "\r\nSwitch#", "configure terminal"],
      ["\r\nSwitch#", "\r\nSwitch(config)#", "interface GigabitEthernet0/1"],
      ["\r\nSwitch(config)#", "\r\nSwitch(config-if)#", "shutdown"],
      [null, null, "no shutdown"],
      ["%LINK-5-CHANGED: Interface GigabitEthernet0/1, changed state to administratively down\r\n", "\r\nSwitch(config-if)#", "end"],
    ]],
    ["template-cisco-clear-arp", [
      [CISCO_LOGIN, "\r\nSwitch>", "enable"],
      ["\r\nSwitch>", "\r\nSwitch#", "clear arp-cache"],
    ]],
    ["template-juniper-dhcp-renew", [
      ["--- JUNOS 21.4R3.15 Kernel 64-bit\r\n", "\r\nuser@ex4300%", "request system configuration renew dhcp interface ge-0/0/0"],
    ]],
  ])("the template %s runs against its device's prompts", async (id, steps) => {
    vi.useFakeTimers();
    const ipc = desktop();
    automation().loadScripts();
    panes().connect("pane-0", "c1");
    panes().setConnected("pane-0", true);
    automation().runScript(id);
    const sent: string[] = [];
    for (const [index, [notYet, prompt, command]] of steps.entries()) {
      if (prompt === null) {
        await vi.advanceTimersByTimeAsync(60_000);
      } else {
        panes().appendLog("pane-0", notYet!);
        expect(automation().scriptState?.activeStepIndex, `step ${index} waits past ${JSON.stringify(notYet)}`).toBe(index);
        panes().appendLog("pane-0", prompt);
      }
      sent.push(`${command}\n`);
      expect(writes(ipc)).toEqual(sent);
    }
    await vi.advanceTimersByTimeAsync(0);  // the last write is taken
    expect(automation().scriptState).toMatchObject({ scriptId: id, status: "completed" });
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

});
