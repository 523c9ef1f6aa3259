/**
 * Remote checks, both sides: the IT side's inbox of requests made on this machine (kept in local
 * storage, settled by polling the relay), and the worker side's panel state and runner, which
 * fetches a request, runs its checks through the same stores as the pages, and sends the result.
 */
import { create } from "zustand";
import { errorText, isDesktop } from "../lib/bridge";
import { findingLabels, isHealthy } from "../lib/health/engine";
import { useHealthNeighbours } from "../lib/health/neighbours";
import type { SpeedResult } from "../lib/speed/result";
import { parseCheckLink, type CheckTicket } from "../lib/remote/checkLink";
import {
  checkLink,
  newTicket,
  readRequest,
  readResult,
  workerInfo,
  type CheckOutcome,
  type CheckRequest,
  type CheckResult,
  type CheckTask,
  type TaskKind,
} from "../lib/remote/protocol";
import { createRelayClient, relayFromSettings, type RelayClient } from "../lib/remote/relay";
import { readStorage, writeStorage } from "../lib/storage";
import { useHealthStore } from "./healthStore";
import { useMtrStore } from "./mtrStore";

export const INBOX_KEY = "vorlinde_remote_inbox";
export const INBOX_LIMIT = 100;
export const INBOX_POLL_MS = 5_000;
export const EXPIRY_MS = 7 * 24 * 60 * 60 * 1000;
export const RUN_GUARD_MS = 120_000;
export const TRACE_MS = 6_000;

export const EXPIRED_MESSAGE = "No response from the worker (expired).";
export const BAD_LINK_MESSAGE = "That doesn't look like a valid check link or code.";
export const NO_CHECK_MESSAGE = "No check found for this code — it may have expired.";
export const TOO_LONG_MESSAGE = "The check took too long and was stopped. Please try again.";
export const TRACE_DESKTOP_ONLY = "Path trace needs the desktop app.";
export const TRACE_PRIVILEGE_MESSAGE =
  "Path trace requires Vorlinde to run as administrator on Windows. Right-click the app and select 'Run as administrator', then try again.";
export const SPEED_UNAVAILABLE = "Speed test is not available in this version.";

export type EntryStatus = "waiting" | "received" | "error";

export interface InboxEntry {
  id: string;
  createdAt: number;
  note?: string;
  battery: CheckTask[];
  status: EntryStatus;
  key: string;
  receivedAt?: number;
  result?: CheckResult;
  error?: string;
}

export type WorkerPhase = "idle" | "loading" | "ready" | "running" | "sent" | "error";

export interface WorkerProgress {
  done: number;
  total: number;
  label: TaskKind | "";
}

export interface RemoteCheckState {
  inbox: InboxEntry[];
  workerPanelOpen: boolean;
  workerPhase: WorkerPhase;
  workerError: string | null;
  workerSession: CheckTicket | null;
  workerRequest: CheckRequest | null;
  workerProgress: WorkerProgress | null;
  workerResult: CheckResult | null;
}

export interface RemoteCheckActions {
  createRequest: (input: { battery: CheckTask[]; note?: string; from?: string }) => Promise<{ entry: InboxEntry; link: string }>;
  pollInbox: () => Promise<void>;
  removeEntry: (id: string) => void;
  clearReceived: () => void;
  startInboxPolling: (interval?: number) => void;
  stopInboxPolling: () => void;
  openWorkerPanel: (ticket?: CheckTicket | string) => void;
  closeWorkerPanel: () => void;
  loadSession: (ticket: CheckTicket | string) => Promise<void>;
  runAndSend: (name: string | null) => Promise<void>;
  resetWorker: () => void;
}

export type RemoteCheckStoreState = RemoteCheckState & RemoteCheckActions;

const WORKER_IDLE = {
  workerPanelOpen: false,
  workerPhase: "idle",
  workerError: null,
  workerSession: null,
  workerRequest: null,
  workerProgress: null,
  workerResult: null,
} as const satisfies Omit<RemoteCheckState, "inbox">;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The stored inbox, or null when nothing (readable) is stored. Malformed entries are dropped. */
function readStoredInbox(): InboxEntry[] | null {
  const text = readStorage(INBOX_KEY);
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (e): e is InboxEntry =>
      isObject(e) &&
      typeof e.id === "string" &&
      typeof e.key === "string" &&
      typeof e.createdAt === "number" &&
      Array.isArray(e.battery) &&
      (e.status === "waiting" || e.status === "received" || e.status === "error"),
  );
}

export interface RemoteCheckDeps {
  /** The relay, asked for at every use (the settings decide HTTP or loopback). */
  relay?: () => RelayClient;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  guardMs?: number;
  traceMs?: number;
}

const message = (err: unknown) => (err instanceof Error ? err.message : errorText(err));

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createRemoteCheckStore(deps: RemoteCheckDeps = {}) {
  const relay = deps.relay ?? (() => createRelayClient(relayFromSettings()));
  const now = deps.now ?? Date.now;
  const sleep = deps.sleep ?? realSleep;
  const guardMs = deps.guardMs ?? RUN_GUARD_MS;
  const traceMs = deps.traceMs ?? TRACE_MS;

  // Only the newest load and the newest run may change the worker state.
  let loadNumber = 0;
  let runNumber = 0;
  let guard: ReturnType<typeof setTimeout> | undefined;
  // The inbox poller: one pass at a time; a stopped poller schedules nothing more.
  let pollerGeneration = 0;
  let pollerRunning = false;
  let pollTimer: ReturnType<typeof setTimeout> | undefined;

  return create<RemoteCheckStoreState>()((set, get) => {
    /** Read-modify-write against the stored inbox (the list in memory when storage has none). */
    const changeInbox = (change: (list: InboxEntry[]) => InboxEntry[]) => {
      const inbox = change(readStoredInbox() ?? get().inbox).slice(0, INBOX_LIMIT);
      writeStorage(INBOX_KEY, JSON.stringify(inbox));
      set({ inbox });
    };

    const speedTest = async (): Promise<{ result: SpeedResult | null; error: string | null }> => {
      const link = useHealthNeighbours.getState().speedTest;
      if (!link) return { result: null, error: SPEED_UNAVAILABLE };
      await link.run();
      const view = link.getState();
      const figures = view.result.downMbps != null || view.result.upMbps != null;
      if (view.error && !figures) return { result: null, error: view.error };
      return { result: view.result, error: null };
    };

    const runTask = async (task: CheckTask, battery: CheckTask[], done: CheckOutcome[], current: () => boolean): Promise<CheckOutcome> => {
      switch (task.kind) {
        case "health": {
          await useHealthStore.getState().run();
          const { report, error } = useHealthStore.getState();
          if (!report) return { kind: "error", taskKind: "health", message: error ?? "Health check failed" };
          let speed: SpeedResult | null = null;
          if (battery.some((t) => t.kind === "speed") && current()) speed = (await speedTest()).result;
          return { kind: "health", report, speed, verdict: isHealthy(report) ? "healthy" : "issues", issues: findingLabels(report) };
        }
        case "speed": {
          const earlier = done.find((o) => o.kind === "health" && o.speed);
          if (earlier?.kind === "health" && earlier.speed) return { kind: "speed", speed: earlier.speed };
          const { result, error } = await speedTest();
          if (!result) return { kind: "error", taskKind: "speed", message: error ?? "Speed test failed" };
          return { kind: "speed", speed: result };
        }
        case "mtr": {
          if (!isDesktop()) return { kind: "error", taskKind: "mtr", message: TRACE_DESKTOP_ONLY };
          const mtr = useMtrStore.getState();
          mtr.setTarget(task.target);
          // Unprivileged only on macOS: Windows refuses it, and on Linux the backend takes the
          // capability helper's raw sockets when it can and falls back to that mode by itself.
          const os = workerInfo(null).os;
          await mtr.start(os === "macOS");
          const failure = () => {
            const error = useMtrStore.getState().error;
            if (!error) return null;
            // Elsewhere than Windows the backend's message names what is missing.
            const privilege = error.needsPrivilege && os === "Windows";
            return {
              kind: "error",
              taskKind: "mtr",
              message: privilege ? TRACE_PRIVILEGE_MESSAGE : error.message || "Trace failed",
            } as const;
          };
          const early = failure();
          if (early) return early;
          await sleep(traceMs);
          await useMtrStore.getState().stop();
          const late = failure();
          if (late) return late;
          const s = useMtrStore.getState();
          return { kind: "mtr", target: s.target, targetIp: s.targetIp, round: s.round, hops: s.hops };
        }
      }
    };

    return {
      inbox: readStoredInbox() ?? [],
      ...WORKER_IDLE,

      createRequest: async ({ battery, note, from }) => {
        const ticket = newTicket();
        const createdAt = now();
        // JSON leaves out a missing note or from.
        const request = { v: 1, id: ticket.id, createdAt, note, from, battery } as CheckRequest;
        await relay().putRequest(request, ticket.key);
        const entry: InboxEntry = { id: ticket.id, createdAt, battery, status: "waiting", key: ticket.key };
        if (note !== undefined) entry.note = note;
        changeInbox((list) => [entry, ...list]);
        return { entry, link: checkLink(ticket) };
      },

      pollInbox: async () => {
        const at = now();
        const waiting = get().inbox.filter((e) => e.status === "waiting");
        if (waiting.length === 0) return;
        const client = relay();
        const settled = await Promise.all(
          waiting.map(async (entry): Promise<InboxEntry | null> => {
            if (at - entry.createdAt > EXPIRY_MS) return { ...entry, status: "error", error: EXPIRED_MESSAGE, receivedAt: at };
            let raw: unknown;
            try {
              raw = await client.getResult(entry.id, entry.key);
            } catch {
              return null; // the relay or the key failed this time: ask again next poll
            }
            if (raw === null) return null;
            try {
              return { ...entry, status: "received", result: readResult(raw), receivedAt: at };
            } catch (err) {
              return { ...entry, status: "error", error: `Rejected: ${message(err)}`, receivedAt: at };
            }
          }),
        );
        const changes = new Map(settled.filter((e): e is InboxEntry => e !== null).map((e) => [e.id, e]));
        if (changes.size === 0) return;
        changeInbox((list) => list.map((e) => changes.get(e.id) ?? e));
      },

      removeEntry: (id) => changeInbox((list) => list.filter((e) => e.id !== id)),
      clearReceived: () => changeInbox((list) => list.filter((e) => e.status === "waiting")),

      startInboxPolling: (interval = INBOX_POLL_MS) => {
        if (pollerRunning) return;
        pollerRunning = true;
        const generation = ++pollerGeneration;
        const pass = async () => {
          if (typeof navigator === "undefined" || navigator.onLine !== false) {
            try {
              await get().pollInbox();
            } catch {
              // a failed pass is retried by the next one
            }
          }
          if (generation === pollerGeneration) pollTimer = setTimeout(() => void pass(), interval);
        };
        void pass();
      },

      stopInboxPolling: () => {
        pollerRunning = false;
        pollerGeneration++;
        clearTimeout(pollTimer);
        pollTimer = undefined;
      },

      openWorkerPanel: (ticket) => {
        set({ workerPanelOpen: true });
        if (ticket !== undefined) void get().loadSession(ticket);
      },

      closeWorkerPanel: () => get().resetWorker(),

      loadSession: async (input) => {
        const ticket = typeof input === "string" ? parseCheckLink(input) : input;
        const mine = ++loadNumber;
        if (!ticket) {
          set({ workerPhase: "error", workerError: BAD_LINK_MESSAGE });
          return;
        }
        set({ workerPhase: "loading", workerSession: ticket, workerError: null, workerRequest: null, workerResult: null });
        const settle = (state: Partial<RemoteCheckState>) => {
          if (mine === loadNumber && get().workerPhase === "loading") set(state);
        };
        try {
          const raw = await relay().getRequest(ticket.id, ticket.key);
          if (raw === null) return settle({ workerPhase: "error", workerError: NO_CHECK_MESSAGE });
          let request: CheckRequest;
          try {
            request = readRequest(raw);
          } catch (err) {
            return settle({ workerPhase: "error", workerError: `Invalid request: ${message(err)}` });
          }
          settle({ workerPhase: "ready", workerRequest: request });
        } catch (err) {
          settle({ workerPhase: "error", workerError: message(err) });
        }
      },

      runAndSend: async (name) => {
        const { workerRequest: request, workerSession: ticket } = get();
        if (!request || !ticket) return;
        const mine = ++runNumber;
        const current = () => mine === runNumber;
        const total = request.battery.length;
        set({ workerPhase: "running", workerError: null, workerProgress: { done: 0, total, label: "" } });
        clearTimeout(guard);
        guard = setTimeout(() => {
          if (!current() || get().workerPhase !== "running") return;
          runNumber++;
          set({ workerPhase: "error", workerError: TOO_LONG_MESSAGE, workerProgress: null });
        }, guardMs);
        try {
          const outcomes: CheckOutcome[] = [];
          for (const [i, task] of request.battery.entries()) {
            if (!current()) return;
            set({ workerProgress: { done: i, total, label: task.kind } });
            try {
              outcomes.push(await runTask(task, request.battery, outcomes, current));
            } catch (err) {
              outcomes.push({ kind: "error", taskKind: task.kind, message: message(err) });
            }
          }
          if (!current()) return;
          set({ workerProgress: { done: total, total, label: request.battery[total - 1].kind } });
          const result: CheckResult = { v: 1, requestId: request.id, worker: workerInfo(name), completedAt: now(), outcomes };
          await relay().putResult(result, ticket.key);
          if (!current()) return;
          set({ workerPhase: "sent", workerProgress: null, workerResult: result });
        } catch (err) {
          if (current()) set({ workerPhase: "error", workerError: message(err) });
        } finally {
          if (current()) clearTimeout(guard);
        }
      },

      resetWorker: () => {
        runNumber++;
        loadNumber++;
        clearTimeout(guard);
        set({ ...WORKER_IDLE });
      },
    };
  });
}

export type RemoteCheckStore = ReturnType<typeof createRemoteCheckStore>;

/** The one remote-check state of the interface. */
export const useRemoteCheckStore: RemoteCheckStore = createRemoteCheckStore();
export const RemoteCheckStore = useRemoteCheckStore;
