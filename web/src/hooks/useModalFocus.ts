import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled])";

/**
 * The keyboard side of a modal layer: when it opens, focus moves into `box` (to an element marked
 * autofocus, else the first control) unless something inside already has it; Tab and Shift+Tab
 * cycle inside; Escape calls `onClose`; and when the layer goes, focus returns to where it was.
 * Returns the handler for the layer's keydown.
 */
export function useModalFocus(box: RefObject<HTMLElement | null>, onClose: () => void) {
  const close = useRef(onClose);
  close.current = onClose;
  // Taken while rendering, before a field inside takes the focus.
  const [before] = useState(() => document.activeElement as HTMLElement | null);

  useEffect(() => {
    // A click on the layer's text or background would otherwise leave the focus on the page's
    // body, where neither Escape nor Tab reaches this layer's handler; as a target of clicks the
    // box itself takes the focus instead (and Tab is not stopped on it).
    if (box.current && !box.current.hasAttribute("tabindex")) box.current.tabIndex = -1;
    if (box.current && !box.current.contains(document.activeElement)) {
      box.current.querySelector<HTMLElement>("[autofocus], " + FOCUSABLE)?.focus();
    }
    return () => before?.focus?.();
  }, [before, box]);

  return (e: KeyboardEvent<HTMLElement>) => {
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
}
