/**
 * The remote-check worker panel's place in the application root: a layer over the whole window,
 * shown while the remote-check store says the panel is open, holding the worker's panel with the
 * ticket being served and the store's close action.
 */
import { useRef, type ComponentType, type ReactNode } from "react";
import { useModalFocus } from "../hooks/useModalFocus";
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
    <WorkerPanelBox onClose={close}>
      <Panel initialTicket={session} onClose={close} />
    </WorkerPanelBox>
  );
}

/** The modal box itself, mounted while the panel is open so that focus moves in and back out. */
function WorkerPanelBox({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const onKeyDown = useModalFocus(box, onClose);
  return (
    <div
      ref={box}
      onKeyDown={onKeyDown}
      className="fixed inset-0 z-40 flex items-center justify-center overflow-y-auto bg-background/85 p-6 backdrop-blur-md"
      role="dialog"
      aria-modal="true"
      aria-label="Run a check for IT"
    >
      {children}
    </div>
  );
}
