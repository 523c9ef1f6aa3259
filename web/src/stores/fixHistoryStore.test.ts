import { beforeEach, describe, expect, it, vi } from "vitest";
import { PREVIEW_REPORT } from "../lib/health/engine";
import { fixesForFinding } from "../lib/health/fixes";
import { installFakeIpc } from "../test/fakeIpc";
import { useFixHistoryStore } from "./fixHistoryStore";

const KEY = "vorlinde_fix_history";
const [flushDns, setResolver] = fixesForFinding("dns-fail", PREVIEW_REPORT, "linux");
const [restartPort] = fixesForFinding("link-errors", PREVIEW_REPORT, "linux");
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? "null");
const entry = (id: string) => ({ id, at: 1, fixId: "x", target: "local", title: "t", command: "", elevated: false, success: true, exitCode: 0, output: "" });

beforeEach(() => {
  useFixHistoryStore.setState({ history: [] });
});

describe("applying a local fix", () => {
  it.each<[string, () => void, object, object]>([
    [
      "a successful run",
      () => installFakeIpc({ apply_fix: () => ({ fixId: "set-dns-resolver", success: true, exitCode: 0, stdout: "", stderr: "" }) }),
      { success: true, exitCode: 0, stderr: "" },
      { success: true, exitCode: 0, output: "" },
    ],
    [
      "a non-zero exit with both outputs",
      () => installFakeIpc({ apply_fix: () => ({ fixId: "set-dns-resolver", success: false, exitCode: 126, stdout: "out", stderr: "Not authorized" }) }),
      { success: false, exitCode: 126 },
      { success: false, exitCode: 126, output: "out\nNot authorized" },
    ],
    [
      "a rejection",
      () => installFakeIpc({ apply_fix: () => Promise.reject("Refusing unsafe interface name: \"a;b\"") }),
      { success: false, exitCode: null, stdout: "", stderr: "Refusing unsafe interface name: \"a;b\"" },
      { success: false, exitCode: null, output: "Refusing unsafe interface name: \"a;b\"" },
    ],
    [
      "the browser preview",
      () => undefined,
      { success: false, exitCode: null, stdout: "", stderr: "Fix execution is only available in the desktop app." },
      { output: "Fix execution is only available in the desktop app." },
    ],
  ])("%s is returned and recorded", async (_, setup, result, recorded) => {
    setup();
    const r = await useFixHistoryStore.getState().applyFix(setResolver);
    expect(r).toMatchObject({ fixId: "set-dns-resolver", ...result });
    const [first] = stored();
    expect(first).toMatchObject({
      fixId: "set-dns-resolver",
      target: "local",
      title: "Switch to a public DNS resolver",
      command:
        'nmcli connection modify "<connection of wlp2s0>" ipv4.dns 1.1.1.1,8.8.8.8 ipv4.ignore-auto-dns yes && nmcli device reapply wlp2s0 || resolvectl dns wlp2s0 1.1.1.1 8.8.8.8',
      elevated: true,
      ...recorded,
    });
    expect(first.id).toMatch(/^fix-[0-9a-z]+-[0-9a-z]{1,5}$/);
    expect(first).not.toHaveProperty("status");
    expect(useFixHistoryStore.getState().history).toEqual(stored());
  });

  it("sends the request as one `req` argument", async () => {
    const fake = installFakeIpc({ apply_fix: () => ({ fixId: "flush-dns", success: true, exitCode: 0, stdout: "", stderr: "" }) });
    await useFixHistoryStore.getState().applyFix(flushDns);
    expect(fake.calls).toEqual([
      { cmd: "apply_fix", args: { req: { fixId: "flush-dns", interface: null, mtu: null, resolvers: null } } },
    ]);
  });

  it("clips 5,000 characters of output to 4,000 plus an ellipsis and keeps the newest 50", async () => {
    installFakeIpc({ apply_fix: () => ({ fixId: "flush-dns", success: true, exitCode: 0, stdout: "x".repeat(5000), stderr: "" }) });
    localStorage.setItem(KEY, JSON.stringify(Array.from({ length: 50 }, (_, i) => entry(`old-${i}`))));
    await useFixHistoryStore.getState().applyFix(flushDns);
    const list = stored();
    expect(list).toHaveLength(50);
    expect(list[0].output).toBe("x".repeat(4000) + "…");
    expect(list[1].id).toBe("old-0");
    expect(list.at(-1).id).toBe("old-48");
  });

  it("adds to what storage holds now (written by another window), not to a stale copy", async () => {
    installFakeIpc({ apply_fix: () => ({ fixId: "flush-dns", success: true, exitCode: 0, stdout: "", stderr: "" }) });
    useFixHistoryStore.setState({ history: [entry("stale") as never] });
    localStorage.setItem(KEY, JSON.stringify([entry("other-window")]));
    await useFixHistoryStore.getState().applyFix(flushDns);
    expect(stored().map((e: { id: string }) => e.id).slice(1)).toEqual(["other-window"]);
  });

  it.each<[string, string]>([
    ["not an array", '{"a":1}'],
    ["unparsable", "[oops"],
  ])("starts over when the stored history is %s", async (_, text) => {
    installFakeIpc({ apply_fix: () => ({ fixId: "flush-dns", success: true, exitCode: 0, stdout: "", stderr: "" }) });
    localStorage.setItem(KEY, text);
    await useFixHistoryStore.getState().applyFix(flushDns);
    expect(stored()).toHaveLength(1);
  });

  it("keeps the record in memory when the storage refuses writes", async () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await useFixHistoryStore.getState().applyFix(flushDns);
    await useFixHistoryStore.getState().applyFix(flushDns);
    expect(useFixHistoryStore.getState().history).toHaveLength(2);
    spy.mockRestore();
  });
});

describe("device fixes", () => {
  it.each<[boolean, string, string]>([
    [true, "success", "Automation completed."],
    [false, "failed", "Automation did not complete."],
  ])("launch then settle with %s", (ok, status, output) => {
    const commands = "enable; configure terminal; interface Gi1/0/7; shutdown; no shutdown; end";
    const id = useFixHistoryStore.getState().recordDeviceFix(restartPort, "core-sw (10.0.0.2)", commands);
    expect(stored()[0]).toMatchObject({
      id,
      target: "device",
      fixId: "restart-switch-port",
      title: "Restart the switch port · core-sw (10.0.0.2)",
      command: commands,
      elevated: false,
      success: false,
      exitCode: null,
      output: "Launched in Terminal.",
      status: "launched",
    });
    useFixHistoryStore.getState().settleDeviceFix(id, ok);
    expect(stored()[0]).toMatchObject({ id, success: ok, status, output });
  });

  it("a run that failed on a command says why", () => {
    const id = useFixHistoryStore.getState().recordDeviceFix(restartPort, "core-sw (10.0.0.2)", "enable");
    useFixHistoryStore.getState().settleDeviceFix(id, false, "Write failed: Pane pane-1 is not connected");
    expect(stored()[0]).toMatchObject({
      id,
      success: false,
      status: "failed",
      output: "Automation did not complete: Write failed: Pane pane-1 is not connected",
    });
  });

  it("leaves the list alone when the entry is gone, but still writes it", () => {
    localStorage.setItem(KEY, JSON.stringify([entry("a")]));
    useFixHistoryStore.getState().settleDeviceFix("missing", true);
    expect(stored()).toEqual([entry("a")]);
    expect(useFixHistoryStore.getState().history).toEqual([entry("a")]);
  });
});
