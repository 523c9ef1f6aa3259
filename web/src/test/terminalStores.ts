/** The terminal's stores back to a fresh page: panes and logs, scripts and run, vault, pending fix launches. */
import { resetAutomationStore } from "../stores/terminal/automationStore";
import { resetDeviceFixes } from "../stores/terminal/deviceFixes";
import { resetPaneStore } from "../stores/terminal/paneStore";
import { resetVaultStore } from "../stores/terminal/vaultStore";

export function resetTerminalStores(): void {
  resetDeviceFixes();
  resetAutomationStore();
  resetPaneStore();
  resetVaultStore();
}
