import type { ReactNode } from "react";
import { useWindowedRows } from "../hooks/useWindowedRows";
import { cn } from "../lib/cn";

/** What a drawn row spreads on its <tr>: its place in the whole table, for focus and screen readers. */
export interface TableRowProps {
  "data-row": number;
  "aria-rowindex": number;
  tabIndex: number;
}

interface WindowedTableProps {
  /** The header row's cells. */
  head: ReactNode;
  columns: number;
  count: number;
  /** One row's height in pixels before any is drawn. */
  rowHeight: number;
  row: (index: number, props: TableRowProps) => ReactNode;
  label?: string;
  className?: string;
}

/**
 * A table in a scrolling box of its own, its header kept in view, with only the rows in view
 * drawn: a walk or a sweep of thousands of rows costs the page what a screenful does.
 */
export function WindowedTable({ head, columns, count, rowHeight, row, label, className }: WindowedTableProps) {
  const rows = useWindowedRows(count, { rowHeight });
  const spacer = (height: number) => (
    <tr aria-hidden="true" style={{ height }}>
      <td colSpan={columns} className="p-0" />
    </tr>
  );
  const drawn: ReactNode[] = [];
  for (let i = rows.start; i < rows.end; i++) drawn.push(row(i, { "data-row": i, "aria-rowindex": i + 2, tabIndex: -1 }));
  return (
    <div
      ref={rows.ref}
      onKeyDown={rows.onKeyDown}
      tabIndex={0}
      role="region"
      aria-label={label}
      className={cn("max-h-[70vh] overflow-auto focus-visible:outline-2 focus-visible:outline-primary", className)}
    >
      <table className="w-full text-sm" aria-rowcount={count + 1}>
        <thead className="sticky top-0 z-10 bg-card">
          <tr aria-rowindex={1} className="text-left">
            {head}
          </tr>
        </thead>
        <tbody>
          {rows.before > 0 && spacer(rows.before)}
          {drawn}
          {rows.after > 0 && spacer(rows.after)}
        </tbody>
      </table>
    </div>
  );
}
