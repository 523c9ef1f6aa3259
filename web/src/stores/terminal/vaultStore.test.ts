import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetTerminalStores, vault, panes, reject, commands, core, desktop } from "../../test/terminalStores";
import { freshPane } from "../../lib/terminal/types";
import { IDLE_LOCK_MS } from "../../lib/vault/idleLock";
import { getPaneLog, usePaneStore } from "./paneStore";
import { useVaultStore } from "./vaultStore";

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
