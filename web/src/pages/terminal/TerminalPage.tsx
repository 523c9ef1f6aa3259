import { useEffect } from "react";
import { useVaultStore } from "../../stores/terminal/vaultStore";
import { TerminalWorkspace } from "./TerminalWorkspace";
import { VaultScreen } from "./VaultScreen";

/** SSH, Telnet and serial terminals behind the encrypted vault. */
export function TerminalPage() {
  const status = useVaultStore((s) => s.status);
  useEffect(() => {
    void useVaultStore.getState().refreshStatus();
  }, []);
  if (!status) return <div className="h-full" />;
  if (status.unlocked) return <TerminalWorkspace />;
  return <VaultScreen exists={status.exists} />;
}

export default TerminalPage;
