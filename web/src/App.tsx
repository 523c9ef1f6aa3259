import { useEffect } from "react";
import { useIdleLock } from "./lib/vault/idleLock";
import { openCheckLinks } from "./lib/remote/deepLinks";
import { refreshVendorDatabase } from "./lib/vendor/database";
import { AppRoutes } from "./shell/AppRoutes";
import { GuidedShell } from "./shell/GuidedShell";
import { UpdatePrompt, useStartupUpdate } from "./shell/UpdatePrompt";
import { WorkerPanelLayer, useWorkerPanel } from "./shell/workerPanel";
import { useModeStore } from "./stores/modeStore";

/**
 * The root: the shell of the current mode, and what runs whatever page is on screen (the vault's
 * idle lock, check links from the system, the vendor database refresh, the update check at start)
 * with the two overlays that can cover either shell.
 */
export function App() {
  const mode = useModeStore((s) => s.mode);
  const startupUpdate = useStartupUpdate();
  useIdleLock();

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void openCheckLinks((ticket) => useWorkerPanel.getState().openWorkerPanel(ticket)).then((fn) => {
      if (gone) fn();
      else unlisten = fn;
    });
    void refreshVendorDatabase();
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  return (
    <>
      {mode === "guided" ? <GuidedShell /> : <AppRoutes />}
      <WorkerPanelLayer />
      {startupUpdate.open && startupUpdate.update && (
        <UpdatePrompt
          version={startupUpdate.update.version}
          installing={startupUpdate.installing}
          error={startupUpdate.error}
          onLater={startupUpdate.later}
          onInstall={() => void startupUpdate.install()}
        />
      )}
    </>
  );
}
