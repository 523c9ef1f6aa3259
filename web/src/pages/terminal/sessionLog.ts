import { saveTextFile, safeFileName } from "../../lib/export";
import { getPaneLog, usePaneStore } from "../../stores/terminal/paneStore";
import { useVaultStore } from "../../stores/terminal/vaultStore";

/** The active pane's log file name: its connection's name, or "session" for a serial console. */
export function sessionLogFileName(connectionName: string | undefined): string {
  return `${safeFileName(connectionName ?? "session")}-session.log`;
}

export async function saveSessionLog(): Promise<void> {
  const { activePaneId, panes } = usePaneStore.getState();
  const { connections } = useVaultStore.getState();
  const id = panes[activePaneId].connectionId;
  const name = id ? connections.find((c) => c.id === id)?.name : undefined;
  try {
    await saveTextFile(sessionLogFileName(name), getPaneLog(activePaneId));
  } catch (e) {
    console.error("Log save failed", e);
  }
}
