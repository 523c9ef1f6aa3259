/** Records of the fix history, kept newest first in local storage. */
import type { FixDefinition, FixResult } from "./fixes";

export const FIX_HISTORY_KEY = "vorlinde_fix_history";
export const FIX_HISTORY_LIMIT = 50;
export const OUTPUT_LIMIT = 4000;
export const DESKTOP_ONLY_FIX = "Fix execution is only available in the desktop app.";

export interface FixHistoryEntry {
  id: string;
  at: number;
  fixId: string;
  target: "local" | "device";
  title: string;
  command: string;
  elevated: boolean;
  success: boolean;
  exitCode: number | null;
  output: string;
  status?: "launched" | "success" | "failed";
}

/** The first 4,000 characters, then "…" when there were more. */
export function clip(text: string): string {
  return text.length > OUTPUT_LIMIT ? text.slice(0, OUTPUT_LIMIT) + "…" : text;
}

export function newEntryId(now: number, random: () => number = Math.random): string {
  const tail = Math.floor(random() * 36 ** 5)
    .toString(36)
    .slice(0, 5);
  return `fix-${now.toString(36)}-${tail}`;
}

/** The stored history; anything that is not an array reads as empty. */
export function parseHistory(stored: string | null): FixHistoryEntry[] {
  if (stored == null) return [];
  try {
    const value: unknown = JSON.parse(stored);
    return Array.isArray(value) ? (value as FixHistoryEntry[]) : [];
  } catch {
    return [];
  }
}

export function localEntry(fix: FixDefinition, result: FixResult, now: number, id: string): FixHistoryEntry {
  return {
    id,
    at: now,
    fixId: fix.id,
    target: fix.target,
    title: fix.title,
    command: fix.preview?.display ?? "",
    elevated: fix.preview?.elevated ?? false,
    success: result.success,
    exitCode: result.exitCode,
    output: clip([result.stdout, result.stderr].filter((s) => s !== "").join("\n")),
  };
}

export function deviceEntry(fix: FixDefinition, deviceLabel: string, commands: string, now: number, id: string): FixHistoryEntry {
  return {
    id,
    at: now,
    fixId: fix.id,
    target: "device",
    title: `${fix.title} · ${deviceLabel}`,
    command: clip(commands),
    elevated: false,
    success: false,
    exitCode: null,
    output: "Launched in Terminal.",
    status: "launched",
  };
}
