import { useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { useModalFocus } from "../../hooks/useModalFocus";
import { cn } from "../../lib/cn";

export interface DialogProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  /** Title of the header's close button; without it there is none. */
  closeTitle?: string;
  className?: string;
}

/**
 * A modal dialog over the page: labelled by its title, closed by Escape, Tab and Shift+Tab cycle
 * inside it, and focus goes back to where it was when it opened. Clicks stay inside.
 */
export function Dialog({ title, onClose, children, footer, closeTitle, className }: DialogProps) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  const onKeyDown = useModalFocus(box, onClose);

  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm"
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onKeyDown={onKeyDown}
        className={cn("flex max-h-[90vh] w-full max-w-lg flex-col rounded-2xl bg-card text-card-foreground shadow-xl", className)}
      >
        <div className="flex items-center justify-between gap-3 border-b border-border/60 px-5 py-4">
          <h2 id={titleId} className="text-base font-semibold text-text-heading">
            {title}
          </h2>
          {closeTitle && (
            <button
              type="button"
              title={closeTitle}
              aria-label={closeTitle}
              onClick={onClose}
              className="inline-flex size-8 items-center justify-center rounded-md text-muted-foreground hover:bg-surface-container-high hover:text-on-surface"
            >
              <X className="size-4" aria-hidden="true" />
            </button>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
        {footer && <div className="flex justify-end gap-2 border-t border-border/60 px-5 py-3">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
