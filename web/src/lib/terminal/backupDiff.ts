/** Comparing two configuration snapshots line by line, and the names of saved backups. */
import { diffLines } from "diff";
import type { BackupRecord } from "./types";

export interface DiffRow {
  type: "add" | "del" | "ctx";
  text: string;
  oldNo?: number;
  newNo?: number;
}

/**
 * Baseline and comparison of two selected snapshots, given in selection order: the older one is
 * the baseline; with equal times the one selected second is.
 */
export function orderSnapshots(first: BackupRecord, second: BackupRecord): [BackupRecord, BackupRecord] {
  if (first.createdAt < second.createdAt) return [first, second];
  return [second, first];
}

export function diffRows(baseline: string, compare: string): DiffRow[] {
  const rows: DiffRow[] = [];
  let oldNo = 1;
  let newNo = 1;
  for (const part of diffLines(baseline, compare)) {
    const lines = part.value.split("\n");
    if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
    for (const text of lines) {
      if (part.added) rows.push({ type: "add", text, newNo: newNo++ });
      else if (part.removed) rows.push({ type: "del", text, oldNo: oldNo++ });
      else rows.push({ type: "ctx", text, oldNo: oldNo++, newNo: newNo++ });
    }
  }
  return rows;
}

/** A selection of at most two, in selection order: a third drops the one selected first. */
export function toggleSelection(selected: readonly string[], id: string): string[] {
  if (selected.includes(id)) return selected.filter((s) => s !== id);
  const next = [...selected, id];
  return next.length > 2 ? next.slice(next.length - 2) : next;
}

/** "{name}_config_{YYYY-MM-DD}.txt", the date being the UTC day of the snapshot. */
export function backupFileName(connectionName: string | undefined, createdAt: number): string {
  const day = new Date(createdAt * 1000).toISOString().slice(0, 10);
  return `${connectionName ?? "backup"}_config_${day}.txt`;
}

/** Size as "{kilobytes with one decimal} KB". */
export function backupSize(configText: string): string {
  return `${(configText.length / 1024).toFixed(1)} KB`;
}
