/** The terminal's stores back to a fresh page, and what their tests share. */
import { installFakeIpc, type CommandHandler, type FakeIpc } from "./fakeIpc";
import type { ConnectionSummary } from "../lib/terminal/types";
import { resetAutomationStore, useAutomationStore } from "../stores/terminal/automationStore";
import { resetDeviceFixes } from "../stores/terminal/deviceFixes";
import { resetPaneStore, usePaneStore } from "../stores/terminal/paneStore";
import { resetVaultStore, useVaultStore } from "../stores/terminal/vaultStore";

/** Panes and logs, scripts and run, vault, pending fix launches: all fresh. */
export function resetTerminalStores(): void {
  resetDeviceFixes();
  resetAutomationStore();
  resetPaneStore();
  resetVaultStore();
}

export const vault = () => useVaultStore.getState();
export const panes = () => usePaneStore.getState();
export const automation = () => useAutomationStore.getState();

/** A handler that refuses with the backend's error text. */
export const reject = (text: string) => () => {
  throw text;
};

/** The backend commands called, without the shell's own plug-in calls. */
export const commands = (ipc: FakeIpc) => ipc.calls.filter((c) => !c.cmd.startsWith("plugin:"));

export const core: ConnectionSummary = {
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

/** The desktop shell, with writes and disconnects taken unless a handler says otherwise. */
export function desktop(handlers: Record<string, CommandHandler> = {}): FakeIpc {
  return installFakeIpc({ terminal_write: () => null, terminal_disconnect: () => null, ...handlers });
}
