import type { ReactNode } from "react";
import { X } from "lucide-react";

/** A narrow panel beside a tool's main view, with its title and a close button. */
export function SidePanel({ title, closeLabel, onClose, children }: { title: string; closeLabel: string; onClose: () => void; children: ReactNode }) {
  return (
    <aside className="no-print flex w-[320px] shrink-0 flex-col gap-3" aria-label={title}>
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-text-heading">{title}</h3>
        <button
          type="button"
          onClick={onClose}
          title={closeLabel}
          aria-label={closeLabel}
          className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-surface-container-high"
        >
          <X className="size-4" />
        </button>
      </div>
      {children}
    </aside>
  );
}
