import { useEffect } from "react";
import { useTerminalStore } from "../../stores/terminalStore";
import { TerminalWorkspace } from "./TerminalWorkspace";
import { VaultScreen } from "./VaultScreen";

/** SSH, Telnet and serial terminals behind the encrypted vault. */
export function TerminalPage() {
  const status = useTerminalStore((s) => s.status);
  useEffect(() => {
    void useTerminalStore.getState().refreshStatus();
  }, []);
  if (!status) return <div className="h-full" />;
  if (status.unlocked) return <TerminalWorkspace />;
  return <VaultScreen exists={status.exists} />;
}

export default TerminalPage;
