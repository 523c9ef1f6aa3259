/**
 * The remote-check worker panel's place in the application root: a layer over the whole window,
 * shown while the remote-check store says the panel is open, holding the worker's panel with the
 * ticket being served and the store's close action.
 */
import type { ComponentType } from "react";
import type { CheckTicket } from "../lib/remote/checkLink";
import { RemoteCheckWorkerPanel } from "../pages/inbox/RemoteCheckWorkerPanel";
import { useRemoteCheckStore } from "../stores/remoteCheckStore";

/** The store behind the panel (`workerPanelOpen`, `workerSession`, `openWorkerPanel`, `closeWorkerPanel`). */
export const useWorkerPanel = useRemoteCheckStore;

export interface WorkerPanelProps {
  initialTicket: CheckTicket | null;
  onClose: () => void;
}

/** The layer over the whole window that holds the worker panel while it is open. */
export function WorkerPanelLayer({ panel: Panel = RemoteCheckWorkerPanel }: { panel?: ComponentType<WorkerPanelProps> }) {
  const open = useWorkerPanel((s) => s.workerPanelOpen);
  const session = useWorkerPanel((s) => s.workerSession);
  const close = useWorkerPanel((s) => s.closeWorkerPanel);
  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center overflow-y-auto bg-background/85 p-6 backdrop-blur-md"
      role="dialog"
      aria-modal="true"
      aria-label="Run a check for IT"
    >
      <Panel initialTicket={session} onClose={close} />
    </div>
  );
}
