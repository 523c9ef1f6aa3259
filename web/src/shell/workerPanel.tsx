/**
 * The remote-check worker panel's place in the application root.
 *
 * WORKER PANEL SLOT. The worker side of remote checks (its store and its panel) is a feature of its
 * own. Until it is part of the build, this module holds the open flag and the ticket being served
 * under the names that feature's store uses (`workerPanelOpen`, `workerSession`,
 * `openWorkerPanel`, `closeWorkerPanel`), and the layer shows `WorkerPanelStandIn`. Wiring the real
 * panel: point `useWorkerPanel` at the remote-check store and pass its panel component as
 * `WorkerPanelLayer`'s `panel` (App does this in one place).
 */
import type { ComponentType } from "react";
import { Send, X } from "lucide-react";
import { create } from "zustand";
import { Button, Card } from "../components/ui";
import { parseCheckLink, type CheckTicket } from "../lib/remote/checkLink";

interface WorkerPanelState {
  workerPanelOpen: boolean;
  workerSession: CheckTicket | null;
  /** Opens the panel; with a ticket (or a link text that parses as one) it serves that request. */
  openWorkerPanel: (ticket?: CheckTicket | string) => void;
  closeWorkerPanel: () => void;
}

export const useWorkerPanel = create<WorkerPanelState>()((set) => ({
  workerPanelOpen: false,
  workerSession: null,
  openWorkerPanel: (ticket) => {
    const session = typeof ticket === "string" ? parseCheckLink(ticket) : (ticket ?? null);
    set({ workerPanelOpen: true, workerSession: session });
  },
  closeWorkerPanel: () => set({ workerPanelOpen: false, workerSession: null }),
}));

export interface WorkerPanelProps {
  initialTicket: CheckTicket | null;
  onClose: () => void;
}

/**
 * Shown in the layer while the worker panel itself is not in the build. Its texts are English
 * literals, like every remote-check screen.
 */
export function WorkerPanelStandIn({ initialTicket, onClose }: WorkerPanelProps) {
  return (
    <Card elevated className="w-full max-w-md p-6" data-worker-panel="stand-in">
      <div className="flex items-start justify-between gap-4">
        <div className="flex items-center gap-3">
          <div className="flex size-10 items-center justify-center rounded-xl bg-primary/10 text-primary">
            <Send className="size-5" aria-hidden="true" />
          </div>
          <h2 className="text-base font-semibold text-text-heading">Run a check for IT</h2>
        </div>
        <Button variant="ghost" size="icon-sm" aria-label="Close" onClick={onClose}>
          <X />
        </Button>
      </div>
      <p className="mt-4 text-sm text-on-surface-variant">
        Remote checks are not available in this version yet.
      </p>
      {initialTicket && (
        <p className="mt-3 text-xs text-muted-foreground">
          Check request <span className="font-mono">{initialTicket.id}</span>
        </p>
      )}
    </Card>
  );
}

/** The layer over the whole window that holds the worker panel while it is open. */
export function WorkerPanelLayer({ panel: Panel = WorkerPanelStandIn }: { panel?: ComponentType<WorkerPanelProps> }) {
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
