import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { cn } from "../../lib/cn";

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled])";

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
  const close = useRef(onClose);
  close.current = onClose;
  // Taken while rendering, before a field inside takes the focus.
  const [before] = useState(() => document.activeElement as HTMLElement | null);

  useEffect(() => {
    if (box.current && !box.current.contains(document.activeElement)) {
      box.current.querySelector<HTMLElement>("[autofocus], " + FOCUSABLE)?.focus();
    }
    return () => before?.focus?.();
  }, [before]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      close.current();
      return;
    }
    if (e.key !== "Tab" || !box.current) return;
    const items = Array.from(box.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === -1 || at === items.length - 1 ? 0 : at + 1;
    e.preventDefault();
    items[next].focus();
  };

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
