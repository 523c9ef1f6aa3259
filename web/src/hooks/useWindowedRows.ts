import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

/**
 * Windowing for a long list in a scrolling box: only the rows in view (and a few either side)
 * are rendered; the rows left out are stood in for by empty space of their height, so the
 * scroll bar stays true. Rows are measured as they are drawn: `rowHeight` is only the first
 * guess.
 *
 * Each rendered row carries `data-row={index}`. The box answers Up, Down, Page Up, Page Down,
 * Home and End by moving the focus from row to row (to the row's first control, or the row
 * itself), bringing rows that were not rendered into view first.
 */
export interface WindowedRows {
  /** The scrolling box's ref. */
  ref: (el: HTMLElement | null) => void;
  /** The rows to render: [start, end). */
  start: number;
  end: number;
  /** Height in pixels of the rows left out above and below. */
  before: number;
  after: number;
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
}

export interface WindowOptions {
  /** Estimated height of one row in pixels. */
  rowHeight: number;
  /** Rows rendered beyond each edge of the view. */
  overscan?: number;
}

// Without layout (a box not yet drawn, or no layout at all) this is taken as the view's height.
const FALLBACK_VIEW = 800;

const FOCUSABLE = "button, a[href], input, select, textarea, [tabindex]";

export function useWindowedRows(count: number, { rowHeight, overscan = 8 }: WindowOptions): WindowedRows {
  const box = useRef<HTMLElement | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [view, setView] = useState(0);
  const [measured, setMeasured] = useState(rowHeight);
  const frame = useRef(0);
  const pendingFocus = useRef<number | null>(null);
  // Re-measures allowed at this scroll position: rows of mixed heights could otherwise have the
  // estimate swing between two values forever.
  const settles = useRef({ at: -1, left: 0 });
  const cleanup = useRef<(() => void) | null>(null);

  const ref = useCallback((el: HTMLElement | null) => {
    cleanup.current?.();
    cleanup.current = null;
    box.current = el;
    if (!el) return;
    setView(el.clientHeight);
    setScrollTop(el.scrollTop);
    // Scrolling is read once per frame, however many scroll events arrive in it.
    const onScroll = () => {
      if (frame.current) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        if (box.current) setScrollTop(box.current.scrollTop);
      });
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(() => setView(el.clientHeight));
      observer.observe(el);
    }
    cleanup.current = () => {
      el.removeEventListener("scroll", onScroll);
      observer?.disconnect();
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, []);

  const height = measured > 0 ? measured : rowHeight;
  const viewHeight = view > 0 ? view : FALLBACK_VIEW;
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / height) - overscan));
  const end = Math.min(count, Math.ceil((scrollTop + viewHeight) / height) + overscan);
  const start = Math.min(first, end);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    // The drawn rows' mean height becomes the estimate for the rows left out.
    const rows = el.querySelectorAll<HTMLElement>("[data-row]");
    if (rows.length > 0) {
      const top = rows[0].getBoundingClientRect().top;
      const bottom = rows[rows.length - 1].getBoundingClientRect().bottom;
      const mean = (bottom - top) / rows.length;
      if (settles.current.at !== scrollTop) settles.current = { at: scrollTop, left: 3 };
      if (mean > 0 && Math.abs(mean - height) > 0.5 && settles.current.left > 0) {
        settles.current.left--;
        setMeasured(mean);
      }
    }
    const wanted = pendingFocus.current;
    if (wanted !== null) {
      const row = el.querySelector<HTMLElement>(`[data-row="${wanted}"]`);
      if (row) {
        pendingFocus.current = null;
        const target = row.matches(FOCUSABLE) ? row : (row.querySelector<HTMLElement>(FOCUSABLE) ?? row);
        target.focus({ preventScroll: true });
        row.scrollIntoView?.({ block: "nearest" });
      }
    }
  });

  const onKeyDown = useCallback(
    (e: KeyboardEvent<HTMLElement>) => {
      const el = box.current;
      if (!el || count === 0) return;
      const current = (e.target as HTMLElement).closest<HTMLElement>("[data-row]");
      const at = current ? Number(current.dataset.row) : -1;
      const page = Math.max(1, Math.floor((el.clientHeight || FALLBACK_VIEW) / height) - 1);
      const next =
        e.key === "ArrowDown" ? at + 1
        : e.key === "ArrowUp" ? at - 1
        : e.key === "PageDown" ? at + page
        : e.key === "PageUp" ? at - page
        : e.key === "Home" ? 0
        : e.key === "End" ? count - 1
        : null;
      if (next === null) return;
      // Keys typed into a field inside a row stay the field's.
      if ((e.target as HTMLElement).matches("input, select, textarea")) return;
      e.preventDefault();
      const index = Math.max(0, Math.min(count - 1, next));
      pendingFocus.current = index;
      const rowTop = index * height;
      if (rowTop < el.scrollTop || rowTop + height > el.scrollTop + (el.clientHeight || FALLBACK_VIEW)) {
        el.scrollTop = Math.max(0, rowTop - (index > at ? (el.clientHeight || FALLBACK_VIEW) - height : 0));
      }
      setScrollTop(el.scrollTop);
      // Already drawn: focus it now; otherwise the layout effect does once it is.
      const row = el.querySelector<HTMLElement>(`[data-row="${index}"]`);
      if (row) {
        pendingFocus.current = null;
        const target = row.matches(FOCUSABLE) ? row : (row.querySelector<HTMLElement>(FOCUSABLE) ?? row);
        target.focus({ preventScroll: true });
        row.scrollIntoView?.({ block: "nearest" });
      }
    },
    [count, height],
  );

  return { ref, start, end, before: start * height, after: (count - end) * height, onKeyDown };
}
