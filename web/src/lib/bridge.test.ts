import { describe, expect, it } from "vitest";
import { installFakeIpc } from "../test/fakeIpc";
import { DesktopOnlyError, errorText, invoke, isDesktop, listen } from "./bridge";

describe("bridge outside the desktop app", () => {
  it("rejects every command with DesktopOnlyError naming it", async () => {
    expect(isDesktop()).toBe(false);
    const err = await invoke("vault_lock").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(DesktopOnlyError);
    expect((err as Error).name).toBe("DesktopOnlyError");
    expect((err as Error).message).toBe(
      'Command "vault_lock" requires the desktop app (not available in browser preview).',
    );
    expect(errorText(err)).toBe((err as Error).message);
    expect(String(err)).toBe(`DesktopOnlyError: ${(err as Error).message}`);
  });
});

describe("bridge inside the desktop app", () => {
  it("passes name and arguments through and answers the result unchanged", async () => {
    const ipc = installFakeIpc({ dns_lookup: (a) => ({ echoed: a }) });
    expect(isDesktop()).toBe(true);
    await expect(invoke("dns_lookup", { domain: "example.org" })).resolves.toEqual({
      echoed: { domain: "example.org" },
    });
    await invoke("dns_lookup");
    expect(ipc.calls.map((c) => c.args)).toEqual([{ domain: "example.org" }, {}]);
  });

  it.each([
    ["unknown command", "no_such_command", "Command no_such_command not found"],
    [
      "backend error text",
      "list_interfaces",
      "Npcap is not installed. Please install Npcap to enable interface-dependent features.",
    ],
  ])("rejects with the shell's text verbatim: %s", async (_, cmd, text) => {
    const ipc = installFakeIpc();
    if (cmd === "list_interfaces") ipc.handlers.set(cmd, () => Promise.reject(text));
    const err = await invoke(cmd).catch((e: unknown) => e);
    expect(err).toBe(text);
    expect(errorText(err)).toBe(text);
  });

  it("delivers each event once per emit and stops after unlisten, other listeners keep theirs", async () => {
    const ipc = installFakeIpc();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const unA = await listen("mtr://update", (e) => a.push(e.payload));
    await listen("mtr://update", (e) => b.push(e.payload));
    ipc.emit("mtr://update", { round: 1 });
    ipc.emit("mtr://other", { round: 99 });
    await unA();
    await unA(); // a second call is harmless
    ipc.emit("mtr://update", { round: 2 });
    expect(a).toEqual([{ round: 1 }]);
    expect(b).toEqual([{ round: 1 }, { round: 2 }]);
    expect(ipc.listenerCount("mtr://update")).toBe(1);
    expect(ipc.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });
});
