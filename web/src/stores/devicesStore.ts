/**
 * The TFTP server and syslog receiver of the Devices page. Both keep running, and their logs keep
 * growing, while the user is on other pages; the logs live only as long as the interface.
 */
import { create } from "zustand";
import { isDesktop, listen, type UnlistenFn } from "../lib/bridge";
import { syslogStart, syslogStop, tftpStart, tftpStop } from "../lib/commands/devices";
import {
  parseSyslogMessage,
  parseTransfer,
  type LogEntry,
  type SyslogMessage,
  type TransferEvent,
} from "../lib/devices/records";

export const TRANSFER_LOG_LIMIT = 500;
export const MESSAGE_LOG_LIMIT = 1000;

export interface DevicesState {
  tftpRunning: boolean;
  tftpPort: number | null;
  tftpTransfers: LogEntry<TransferEvent>[];
  syslogRunning: boolean;
  syslogPort: number | null;
  syslogMessages: LogEntry<SyslogMessage>[];
}

export interface DevicesActions {
  startTftp: (dir: string, port: number, writable: boolean) => Promise<void>;
  stopTftp: () => Promise<void>;
  addTransfer: (payload: TransferEvent) => void;
  clearTransfers: () => void;
  startSyslog: (port: number) => Promise<void>;
  stopSyslog: () => Promise<void>;
  /** One "syslog://message" event: the messages of one frame, oldest first. */
  addMessages: (payloads: SyslogMessage[]) => void;
  clearMessages: () => void;
}

export const initialDevicesState: DevicesState = {
  tftpRunning: false,
  tftpPort: null,
  tftpTransfers: [],
  syslogRunning: false,
  syslogPort: null,
  syslogMessages: [],
};

// One counter for both logs, so every entry id is unique.
let entryCounter = 0;

function entry<T>(payload: T): LogEntry<T> {
  const now = Date.now();
  return { ...payload, id: `dev-${now}-${entryCounter++}`, ts: now };
}

// The standard names of the priority part: each message that carries one shares these texts rather
// than holding a copy of its own (a flood keeps a thousand messages).
const FACILITY_NAMES = [
  "kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news", "uucp", "cron", "authpriv", "ftp",
  "ntp", "audit", "alert", "clock", "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7",
];
const SEVERITY_NAMES = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"];

function sharedName(name: string | null, names: readonly string[], code: number | null): string | null {
  return code !== null && names[code] === name ? names[code] : name;
}

// Texts that repeat within one frame (the hosts, the timestamps of a flood) are kept once.
function sharedText(text: string | null, seen: Map<string, string>): string | null {
  if (text === null) return null;
  const known = seen.get(text);
  if (known !== undefined) return known;
  seen.set(text, text);
  return text;
}

// A message's entry, built in one piece: all its fields at once, nothing copied twice.
function messageEntry(m: SyslogMessage, now: number, seen: Map<string, string>): LogEntry<SyslogMessage> {
  return {
    facility: m.facility,
    facilityName: sharedName(m.facilityName, FACILITY_NAMES, m.facility),
    severity: m.severity,
    severityName: sharedName(m.severityName, SEVERITY_NAMES, m.severity),
    timestamp: sharedText(m.timestamp, seen),
    host: sharedText(m.host, seen),
    message: m.message,
    raw: m.raw,
    id: `dev-${now}-${entryCounter++}`,
    ts: now,
  };
}

function portAnswer(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isInteger(value) ? value : fallback;
}

export const useDevicesStore = create<DevicesState & DevicesActions>()((set, get) => ({
  ...initialDevicesState,

  startTftp: async (dir, port, writable) => {
    if (!isDesktop()) return;
    const bound = await tftpStart(dir, port, writable);
    set({ tftpRunning: true, tftpPort: portAnswer(bound, port) });
  },

  stopTftp: async () => {
    try {
      await tftpStop();
    } catch {
      // the page shows the server stopped whatever the backend answered
    }
    set({ tftpRunning: false, tftpPort: null });
  },

  addTransfer: (payload) =>
    set({ tftpTransfers: [entry(payload), ...get().tftpTransfers].slice(0, TRANSFER_LOG_LIMIT) }),

  clearTransfers: () => set({ tftpTransfers: [] }),

  startSyslog: async (port) => {
    if (!isDesktop()) return;
    const bound = await syslogStart(port);
    set({ syslogRunning: true, syslogPort: portAnswer(bound, port) });
  },

  stopSyslog: async () => {
    try {
      await syslogStop();
    } catch {
      // as for the TFTP server
    }
    set({ syslogRunning: false, syslogPort: null });
  },

  addMessages: (payloads) => {
    if (payloads.length === 0) return;
    // Newest first; a frame larger than the list only keeps its newest messages, and only the
    // messages kept become entries.
    const now = Date.now();
    const fresh = Math.min(payloads.length, MESSAGE_LOG_LIMIT);
    const kept = get().syslogMessages;
    const next: LogEntry<SyslogMessage>[] = [];
    const seen = new Map<string, string>();
    for (let k = 1; k <= fresh; k++) next.push(messageEntry(payloads[payloads.length - k], now, seen));
    for (let k = 0; next.length < MESSAGE_LOG_LIMIT && k < kept.length; k++) next.push(kept[k]);
    set({ syslogMessages: next });
  },

  clearMessages: () => set({ syslogMessages: [] }),
}));

let listeners: Promise<UnlistenFn[]> | null = null;

/** Subscribes the store to the servers' events, once and only inside the desktop shell. */
export function attachDevicesListeners(): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  if (!listeners) {
    const store = useDevicesStore.getState;
    listeners = Promise.all([
      listen("tftp://transfer", (e) => {
        const payload = parseTransfer(e.payload);
        if (payload) store().addTransfer(payload);
      }),
      listen("syslog://message", (e) => {
        if (!Array.isArray(e.payload)) return;
        const payloads: SyslogMessage[] = [];
        for (const raw of e.payload) {
          const payload = parseSyslogMessage(raw);
          if (payload) payloads.push(payload);
        }
        store().addMessages(payloads);
      }),
      listen("syslog://stopped", () => useDevicesStore.setState({ syslogRunning: false })),
    ]);
    listeners.catch((err) => {
      listeners = null;
      console.warn("Devices: could not subscribe to the server events", err);
    });
  }
  return listeners.then(
    () => undefined,
    () => undefined,
  );
}

export async function resetDevicesStoreForTests(): Promise<void> {
  const held = listeners;
  listeners = null;
  for (const fn of (await held) ?? []) await fn();
  useDevicesStore.setState({ ...initialDevicesState });
}
