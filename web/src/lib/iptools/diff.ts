/** Line diff of two configurations, as numbered rows. */
import { diffLines } from "diff";

export interface DiffRow {
  type: "add" | "del" | "ctx";
  text: string;
  /** Line number in A (del and ctx rows). */
  oldNo?: number;
  /** Line number in B (add and ctx rows). */
  newNo?: number;
}

export function diffRows(a: string, b: string, ignoreWhitespace: boolean): DiffRow[] {
  if (a === "" && b === "") return [];
  const rows: DiffRow[] = [];
  let oldNo = 0;
  let newNo = 0;
  for (const part of diffLines(a, b, { ignoreWhitespace })) {
    const lines = part.value.split("\n");
    if (lines[lines.length - 1] === "") lines.pop();
    for (const text of lines) {
      if (part.added) rows.push({ type: "add", text, newNo: ++newNo });
      else if (part.removed) rows.push({ type: "del", text, oldNo: ++oldNo });
      else rows.push({ type: "ctx", text, oldNo: ++oldNo, newNo: ++newNo });
    }
  }
  return rows;
}
