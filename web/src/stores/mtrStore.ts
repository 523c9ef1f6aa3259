/**
 * The application-wide path trace: starts and stops the backend's MTR session, folds its
 * per-round snapshots into the hop table and the destination-latency series, and keeps the
 * saved traces in local storage. It outlives every page that shows it.
 */
import { create } from "zustand";
import { errorText, isDesktop, listen, type UnlistenFn } from "../lib/bridge";
import { startMtr, stopMtr, type MtrOptions } from "../lib/commands/mtr";
import { roundPoint, sanitizeHops } from "../lib/mtr/format";
import { isMtrProtocol, type ErrorPayload, type MtrHop, type MtrProtocol, type MtrUpdate, type RoundPoint, type SavedTrace } from "../lib/mtr/types";
import { readStorage, writeStorage } from "../lib/storage";
import { useInterfaceStore } from "./interfaceStore";

export const MTR_HISTORY_KEY = "vorlinde_mtr_history";
export const MTR_SERIES_LIMIT = 180;
export const MTR_WATCHDOG_MS = 10_000;
export const MTR_WATCHDOG_MESSAGE =
  "No response after 10 seconds. A firewall may be blocking ICMP — try an unprivileged trace, or check firewall settings.";

export interface MtrState {
  running: boolean;
  target: string;
  targetIp: string | null;
  protocol: MtrProtocol;
  maxTtl: number;
  hops: MtrHop[];
  round: number;
  history: RoundPoint[];
  error: ErrorPayload | null;
  historyList: SavedTrace[];
  viewingHistory: boolean;
}

export interface MtrActions {
  setTarget: (target: string) => void;
  setProtocol: (protocol: MtrProtocol) => void;
  setMaxTtl: (maxTtl: number) => void;
  start: (unprivileged?: boolean) => Promise<void>;
  stop: () => Promise<void>;
  applySnapshot: (update: MtrUpdate) => void;
  setError: (payload: ErrorPayload) => void;
  setStopped: () => void;
  loadHistory: () => void;
  saveTrace: (name: string) => void;
  deleteHistoryItem: (id: string) => void;
  loadHistoryItem: (id: string) => void;
  closeHistory: () => void;
  importTrace: (data: unknown) => void;
}

export const initialMtrState: MtrState = {
  running: false,
  target: "1.1.1.1",
  targetIp: null,
  protocol: "icmp",
  maxTtl: 30,
  hops: [],
  round: 0,
  history: [],
  error: null,
  historyList: [],
  viewingHistory: false,
};

/** A stored entry, checked field by field; null when it cannot be shown. */
function sanitizeTrace(raw: unknown): SavedTrace | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string") return null;
  const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
  return {
    id: r.id,
    name: typeof r.name === "string" ? r.name : "",
    target: typeof r.target === "string" ? r.target : "",
    targetIp: typeof r.targetIp === "string" ? r.targetIp : null,
    protocol: isMtrProtocol(r.protocol) ? r.protocol : "icmp",
    maxTtl: num(r.maxTtl, 30),
    timestamp: num(r.timestamp, 0),
    round: num(r.round, 0),
    hops: sanitizeHops(r.hops),
  };
}

/** The saved traces as stored now; missing or unreadable storage reads as none. */
export function readSavedTraces(): SavedTrace[] {
  const text = readStorage(MTR_HISTORY_KEY);
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(sanitizeTrace).filter((t): t is SavedTrace => t !== null);
  } catch {
    return [];
  }
}

function writeSavedTraces(list: SavedTrace[]): void {
  if (!writeStorage(MTR_HISTORY_KEY, JSON.stringify(list))) console.warn("Saving the trace list failed (storage refused it)");
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function newTraceId(): string {
  const bytes = new Uint8Array(7);
  crypto.getRandomValues(bytes);
  return "trace-" + Array.from(bytes, (b) => BASE36[b % 36]).join("");
}

export function shortLocalDate(date: Date = new Date()): string {
  return date.toLocaleDateString(undefined, { dateStyle: "short" });
}

// The current start; a watchdog or a cancellation of an older start does nothing.
let startNumber = 0;
let watchdog: ReturnType<typeof setTimeout> | undefined;
let watchdogListeners: UnlistenFn[] = [];

function releaseWatchdogListeners(): void {
  for (const fn of watchdogListeners.splice(0)) void fn().catch(() => undefined);
}

function cancelWatchdog(): void {
  clearTimeout(watchdog);
  watchdog = undefined;
  releaseWatchdogListeners();
}

export const useMtrStore = create<MtrState & MtrActions>()((set, get) => {
  /** Puts a trace in front of the stored list (read-modify-write) and shows the new list. */
  const prepend = (trace: SavedTrace) => {
    const list = [trace, ...readSavedTraces()];
    writeSavedTraces(list);
    set({ historyList: list });
  };

  return {
    ...initialMtrState,

    setTarget: (target) => set({ target }),
    setProtocol: (protocol) => set({ protocol }),
    setMaxTtl: (maxTtl) => set({ maxTtl }),

    start: async (unprivileged = false) => {
      if (!isDesktop()) return;
      const { target, protocol, maxTtl } = get();
      const interfaceName = useInterfaceStore.getState().selected;
      const mine = ++startNumber;
      cancelWatchdog();
      dropBorrower();
      set({ running: true, error: null, hops: [], history: [], round: 0, targetIp: null, viewingHistory: false });

      let cancelled = false;
      const cancel = () => {
        if (mine !== startNumber) return;
        cancelled = true;
        cancelWatchdog();
      };
      try {
        // Each of these ends with the first event that answers the start.
        const own: UnlistenFn[] = [];
        watchdogListeners = own;
        const once = (fn: UnlistenFn) => void fn().catch(() => undefined);
        const onUpdate = await listen("mtr://update", () => {
          if (get().round > 0) {
            once(onUpdate);
            cancel();
          }
        });
        own.push(onUpdate);
        const onStopped = await listen("mtr://stopped", () => {
          once(onStopped);
          cancel();
        });
        own.push(onStopped);
        const onError = await listen("mtr://error", () => {
          once(onError);
          cancel();
        });
        own.push(onError);
        if (mine !== startNumber) {
          for (const fn of own) once(fn);
          return;
        }

        const options: MtrOptions = { protocol, maxTtl, unprivileged };
        if (interfaceName) options.interfaceName = interfaceName;
        const address = await startMtr(target, options);
        if (mine !== startNumber) return;
        set({ targetIp: address });
      } catch (err) {
        if (mine !== startNumber) return;
        cancelWatchdog();
        set({ running: false, error: { message: errorText(err), needsPrivilege: false } });
        return;
      }

      if (cancelled) return;
      watchdog = setTimeout(() => {
        if (mine !== startNumber) return;
        watchdog = undefined;
        releaseWatchdogListeners();
        const s = get();
        if (!s.running || s.round !== 0) return;
        s.setError({ message: MTR_WATCHDOG_MESSAGE, needsPrivilege: false });
        void stopMtr().catch(() => undefined);
      }, MTR_WATCHDOG_MS);
    },

    stop: async () => {
      if (!isDesktop()) {
        set({ running: false });
        return;
      }
      try {
        await stopMtr();
      } catch {
        // the trace counts as stopped whatever the backend says
      }
      set({ running: false });
    },

    applySnapshot: (update) => {
      const s = get();
      if (!s.running || s.viewingHistory) return;
      const u: Partial<MtrUpdate> = typeof update === "object" && update !== null ? update : {};
      const hops = sanitizeHops(u.hops);
      const round = typeof u.round === "number" && Number.isFinite(u.round) ? u.round : s.round;
      const point = roundPoint(s.hops, { round, hops });
      const history = [...s.history, point].slice(-MTR_SERIES_LIMIT);
      set({ hops, round, targetIp: typeof u.targetIp === "string" ? u.targetIp : s.targetIp, history });
    },

    setError: (payload) => set({ error: payload, running: false }),
    setStopped: () => set({ running: false }),

    loadHistory: () => set({ historyList: readSavedTraces() }),

    saveTrace: (name) => {
      const s = get();
      if (s.hops.length === 0) return;
      const trimmed = name.trim();
      prepend({
        id: newTraceId(),
        name: trimmed || `Trace to ${s.target}`,
        target: s.target,
        targetIp: s.targetIp,
        protocol: s.protocol,
        maxTtl: s.maxTtl,
        timestamp: Date.now(),
        round: s.round,
        hops: s.hops,
      });
    },

    deleteHistoryItem: (id) => {
      const list = readSavedTraces().filter((t) => t.id !== id);
      writeSavedTraces(list);
      set({ historyList: list });
    },

    loadHistoryItem: (id) => {
      const entry = get().historyList.find((t) => t.id === id) ?? readSavedTraces().find((t) => t.id === id);
      if (!entry) return;
      set({
        viewingHistory: true,
        target: entry.target,
        targetIp: entry.targetIp,
        protocol: entry.protocol,
        maxTtl: entry.maxTtl,
        round: entry.round,
        hops: entry.hops,
        history: [],
      });
    },

    closeHistory: () => set({ viewingHistory: false, hops: [], round: 0, targetIp: null, history: [] }),

    importTrace: (data) => {
      if (typeof data !== "object" || data === null || Array.isArray(data)) return;
      const d = data as Record<string, unknown>;
      const fields = {
        target: typeof d.target === "string" ? d.target : "",
        targetIp: typeof d.targetIp === "string" ? d.targetIp : null,
        protocol: isMtrProtocol(d.protocol) ? d.protocol : ("icmp" as MtrProtocol),
        maxTtl: typeof d.maxTtl === "number" && Number.isFinite(d.maxTtl) ? d.maxTtl : 30,
        round: typeof d.round === "number" && Number.isFinite(d.round) ? d.round : 0,
        hops: sanitizeHops(d.hops),
      };
      prepend({
        id: newTraceId(),
        name: `Imported Trace to ${fields.target} (${shortLocalDate()})`,
        timestamp: Date.now(),
        ...fields,
      });
      set({ ...fields, viewingHistory: true, history: [] });
    },
  };
});

let permanent: UnlistenFn[] | null = null;
let attaching: Promise<void> | null = null;

/**
 * Another view's trace on the backend's single MTR session (the Diagnostics traceroute tab).
 * While one holds the session, the events go to it alone and the store's own state is left as
 * it is; whoever starts next replaces it.
 */
export interface MtrBorrower {
  update(payload: unknown): void;
  error(payload: ErrorPayload): void;
  stopped(): void;
}

let borrower: MtrBorrower | null = null;

/** Ends the borrowed trace, if any, as the backend does when a newer session replaces it. */
function dropBorrower(): void {
  const previous = borrower;
  borrower = null;
  previous?.stopped();
}

/**
 * Starts a trace owned by `owner`: the store's own run, if any, ends (its session is replaced)
 * and the events go to `owner` until it releases the session or another start replaces it.
 * Answers the resolved target address, or rejects with the backend's error text.
 */
export async function startBorrowedMtr(owner: MtrBorrower, target: string, options: MtrOptions): Promise<string> {
  await attachMtrListeners();
  startNumber++;
  cancelWatchdog();
  if (useMtrStore.getState().running) useMtrStore.setState({ running: false });
  if (borrower !== owner) dropBorrower();
  borrower = owner;
  try {
    return await startMtr(target, options);
  } catch (err) {
    if (borrower === owner) borrower = null;
    throw err;
  }
}

/** `owner` is done with the session: it is stopped unless someone else has taken it since. */
export function releaseBorrowedMtr(owner: MtrBorrower): void {
  if (borrower !== owner) return;
  borrower = null;
  void stopMtr().catch(() => undefined);
}

/**
 * Subscribes the store to the backend's MTR events, once for the life of the interface. Does
 * nothing outside the desktop app or when already subscribed.
 */
export function attachMtrListeners(): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  if (!attaching) attaching = subscribe();
  return attaching;
}

async function subscribe(): Promise<void> {
  const own: UnlistenFn[] = [];
  permanent = own;
  const store = useMtrStore.getState;
  own.push(
    await listen<MtrUpdate>("mtr://update", (e) => (borrower ? borrower.update(e.payload) : store().applySnapshot(e.payload))),
  );
  own.push(
    await listen<ErrorPayload>("mtr://error", (e) => {
      const p = e.payload as Partial<ErrorPayload> | null;
      const payload = {
        message: typeof p?.message === "string" ? p.message : String(p?.message ?? ""),
        needsPrivilege: p?.needsPrivilege === true,
      };
      if (borrower) borrower.error(payload);
      else store().setError(payload);
    }),
  );
  own.push(await listen("mtr://stopped", () => (borrower ? borrower.stopped() : store().setStopped())));
}

/** Test support: drops the permanent subscription and any pending watchdog. */
export function resetMtrStoreForTests(): void {
  for (const fn of permanent ?? []) void fn();
  permanent = null;
  attaching = null;
  borrower = null;
  startNumber++;
  cancelWatchdog();
  useMtrStore.setState({ ...initialMtrState });
}
