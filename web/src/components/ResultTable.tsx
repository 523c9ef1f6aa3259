import type { ReactNode } from "react";
import { Card } from "./ui/card";
import { WindowedTable, type TableRowProps } from "./WindowedTable";

/** Rows drawn only while in view: how many, one row's first height guess, and one row. */
export interface ResultRows {
  /** What the table's scrolling box is called for screen readers. */
  label: string;
  count: number;
  rowHeight: number;
  row: (index: number, props: TableRowProps) => ReactNode;
}

/**
 * A card holding a scan's rows: a summary line, then a table under the given headings. A list
 * that can run to thousands passes `rows`, and only the rows in view are drawn.
 */
export function ResultTable({ summary, headings, children, rows }: { summary: ReactNode; headings: string[]; children?: ReactNode; rows?: ResultRows }) {
  const head = headings.map((h) => (
    <th key={h} className="eyebrow px-5 py-2.5 font-medium">
      {h}
    </th>
  ));
  return (
    <Card className="overflow-hidden">
      <div className="flex items-center gap-2 border-b border-border/60 px-5 py-3 text-sm text-on-surface-variant">{summary}</div>
      {rows ? (
        <WindowedTable head={head} label={rows.label} columns={headings.length} count={rows.count} rowHeight={rows.rowHeight} row={rows.row} />
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full text-sm">
            <thead>
              <tr className="text-left">{head}</tr>
            </thead>
            <tbody>{children}</tbody>
          </table>
        </div>
      )}
    </Card>
  );
}
