/** Comparing two configuration snapshots line by line, and the names of saved backups. */
import { diffRows as lineDiff, type DiffRow } from "../iptools/diff";
import type { BackupRecord } from "./types";

export type { DiffRow };

/**
 * Baseline and comparison of two selected snapshots, given in selection order: the older one is
 * the baseline; with equal times the one selected second is.
 */
export function orderSnapshots(first: BackupRecord, second: BackupRecord): [BackupRecord, BackupRecord] {
  if (first.createdAt < second.createdAt) return [first, second];
  return [second, first];
}

/** The snapshots' line diff, whitespace counted. */
export const diffRows = (baseline: string, compare: string): DiffRow[] => lineDiff(baseline, compare, false);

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
