import { useEffect } from "react";
import { useVaultStore } from "../../stores/terminal/vaultStore";
import { TerminalWorkspace } from "./TerminalWorkspace";
import { DamagedVaultScreen, VaultScreen } from "./VaultScreen";

/** SSH, Telnet and serial terminals behind the encrypted vault. */
export function TerminalPage() {
  const status = useVaultStore((s) => s.status);
  useEffect(() => {
    void useVaultStore.getState().refreshStatus();
  }, []);
  if (!status) return <div className="h-full" />;
  if (status.unlocked) return <TerminalWorkspace />;
  // A damaged file is never offered for creation: only a restore or an import replaces it.
  if (status.damaged) return <DamagedVaultScreen reason={status.damaged} restorable={status.backupRestorable === true} />;
  return <VaultScreen exists={status.exists} />;
}

export default TerminalPage;
