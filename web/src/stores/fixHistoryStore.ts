import { create } from "zustand";
import { errorText, isDesktop } from "../lib/bridge";
import { applyFix as applyFixCommand } from "../lib/commands/health";
import { fixRequest, type FixDefinition, type FixResult } from "../lib/health/fixes";
import {
  DESKTOP_ONLY_FIX,
  FIX_HISTORY_KEY,
  FIX_HISTORY_LIMIT,
  deviceEntry,
  localEntry,
  newEntryId,
  parseHistory,
  type FixHistoryEntry,
} from "../lib/health/history";
import { readStorage, writeStorage } from "../lib/storage";

export interface FixHistoryState {
  /** Newest first, at most 50. */
  history: FixHistoryEntry[];
}

export interface FixHistoryActions {
  applyFix: (fix: FixDefinition) => Promise<FixResult>;
  recordDeviceFix: (fix: FixDefinition, deviceLabel: string, commands: string) => string;
  /** Marks a device fix as done; a failure's reason, when known, is kept in its output. */
  settleDeviceFix: (entryId: string, succeeded: boolean, reason?: string) => void;
}

/**
 * Every change reads the stored list afresh, changes it and writes it back whole, so records
 * written meanwhile by another window are kept. Without a readable storage the list in memory
 * is the base.
 */
function update(inMemory: FixHistoryEntry[], change: (list: FixHistoryEntry[]) => FixHistoryEntry[]): FixHistoryEntry[] {
  const stored = readStorage(FIX_HISTORY_KEY);
  const base = stored == null ? inMemory : parseHistory(stored);
  const next = change(base).slice(0, FIX_HISTORY_LIMIT);
  writeStorage(FIX_HISTORY_KEY, JSON.stringify(next));
  return next;
}

async function runFix(fix: FixDefinition): Promise<FixResult> {
  if (!isDesktop()) return { fixId: fix.id, success: false, exitCode: null, stdout: "", stderr: DESKTOP_ONLY_FIX };
  try {
    return await applyFixCommand(fixRequest(fix));
  } catch (failure) {
    return { fixId: fix.id, success: false, exitCode: null, stdout: "", stderr: errorText(failure) };
  }
}

export const useFixHistoryStore = create<FixHistoryState & FixHistoryActions>()((set, get) => ({
  history: parseHistory(readStorage(FIX_HISTORY_KEY)),

  applyFix: async (fix) => {
    const result = await runFix(fix);
    const now = Date.now();
    const entry = localEntry(fix, result, now, newEntryId(now));
    set({ history: update(get().history, (list) => [entry, ...list]) });
    return result;
  },

  recordDeviceFix: (fix, deviceLabel, commands) => {
    const now = Date.now();
    const entry = deviceEntry(fix, deviceLabel, commands, now, newEntryId(now));
    set({ history: update(get().history, (list) => [entry, ...list]) });
    return entry.id;
  },

  settleDeviceFix: (entryId, succeeded, reason) => {
    const history = update(get().history, (list) =>
      list.map((e) =>
        e.id === entryId
          ? {
              ...e,
              success: succeeded,
              status: succeeded ? "success" : "failed",
              output: succeeded
                ? "Automation completed."
                : reason
                  ? `Automation did not complete: ${reason}`
                  : "Automation did not complete.",
            }
          : e,
      ),
    );
    set({ history });
  },
}));

/** The store as a plain object, for code outside React. */
export const FixHistoryStore = useFixHistoryStore;
