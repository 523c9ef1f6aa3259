import type { ReactNode } from "react";
import { Card } from "./ui/card";

/** A card holding a scan's rows: a summary line, then a table under the given headings. */
export function ResultTable({ summary, headings, children }: { summary: ReactNode; headings: string[]; children: ReactNode }) {
  return (
    <Card className="overflow-hidden">
      <div className="flex items-center gap-2 border-b border-border/60 px-5 py-3 text-sm text-on-surface-variant">{summary}</div>
      <div className="overflow-x-auto">
        <table className="w-full text-sm">
          <thead>
            <tr className="text-left">
              {headings.map((h) => (
                <th key={h} className="eyebrow px-5 py-2.5 font-medium">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>{children}</tbody>
        </table>
      </div>
    </Card>
  );
}
