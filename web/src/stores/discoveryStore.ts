/**
 * The application-wide switch-discovery capture: starts and stops the backend's LLDP/CDP
 * listener, keeps the latest record per switch port and the port audit log. The capture keeps
 * running (and collecting) when its page is left.
 */
import { create } from "zustand";
import { errorText, isDesktop, listen, type UnlistenFn } from "../lib/bridge";
import { startDiscovery, stopDiscovery } from "../lib/commands/discovery";
import {
  loggedPortFrom,
  readLoggedPorts,
  removeLoggedPorts,
  writeLoggedPorts,
  type LoggedPort,
} from "../lib/discovery/audit";
import { connectHealthNeighbours } from "../lib/health/neighbours";
import { useInterfaceStore } from "./interfaceStore";
import {
  isWirelessInterface,
  neighborKey,
  parseCaptureError,
  parseNeighbor,
  type CaptureError,
  type Neighbor,
} from "../lib/discovery/neighbor";

/** How long a capture may run without any neighbour before the page says so. */
export const NO_NEIGHBOR_MS = 60_000;

export interface DiscoveryState {
  listening: boolean;
  iface: string | null;
  /** Latest record per neighbour key; a Map keeps the first-seen order. */
  neighbors: Map<string, Neighbor>;
  error: CaptureError | null;
  wireless: boolean;
  noNeighborTimeout: boolean;
  loggedPorts: LoggedPort[];
}

export interface DiscoveryActions {
  start: (iface: string | null) => Promise<void>;
  stop: () => Promise<void>;
  addNeighbor: (record: Neighbor) => void;
  setListening: (name: string | null) => void;
  setError: (payload: CaptureError) => void;
  setStopped: () => void;
  loadLoggedPorts: () => void;
  logPort: (location: string, neighbor: Neighbor) => void;
  deleteLoggedPort: (id: string) => void;
  clearLoggedPorts: () => void;
  armAutostart: (iface: string | null) => void;
}

export const initialDiscoveryState: DiscoveryState = {
  listening: false,
  iface: null,
  neighbors: new Map(),
  error: null,
  wireless: false,
  noNeighborTimeout: false,
  loggedPorts: [],
};

let timer: ReturnType<typeof setTimeout> | undefined;
// The current start: a late answer of an older start_discovery changes nothing.
let startNumber = 0;
let autostartWanted = false;
// Whether the log in the store was read from storage since the interface loaded.
let logLoaded = false;

function clearTimer(): void {
  clearTimeout(timer);
  timer = undefined;
}

export const useDiscoveryStore = create<DiscoveryState & DiscoveryActions>()((set, get) => {
  /** The log to change: the stored one, or what the store holds when storage cannot be read. */
  const storedLog = (): LoggedPort[] => {
    const stored = readLoggedPorts();
    if (stored !== null) return stored;
    return logLoaded ? get().loggedPorts : [];
  };
  const keep = (list: LoggedPort[]) => {
    if (!writeLoggedPorts(list)) console.warn("Saving the port audit log failed (storage refused it)");
    logLoaded = true;
    set({ loggedPorts: list });
  };

  return {
    ...initialDiscoveryState,

    start: async (iface) => {
      const mine = ++startNumber;
      clearTimer();
      set({ listening: true, error: null, neighbors: new Map(), wireless: isWirelessInterface(iface, useInterfaceStore.getState().list), noNeighborTimeout: false });
      timer = setTimeout(() => {
        timer = undefined;
        const s = get();
        if (s.listening && s.neighbors.size === 0) set({ noNeighborTimeout: true });
      }, NO_NEIGHBOR_MS);
      try {
        await startDiscovery(iface ?? null);
      } catch (err) {
        if (mine !== startNumber) return;
        clearTimer();
        set({ listening: false, error: { message: errorText(err), needsPrivilege: false } });
      }
    },

    stop: async () => {
      startNumber++;
      clearTimer();
      set({ listening: false, noNeighborTimeout: false });
      try {
        await stopDiscovery();
      } catch {
        // the capture counts as stopped whatever the backend says
      }
    },

    addNeighbor: (record) => {
      const neighbors = new Map(get().neighbors);
      neighbors.set(neighborKey(record), record);
      set({ neighbors, noNeighborTimeout: false });
    },

    setListening: (name) =>
      set({ listening: true, iface: name, wireless: isWirelessInterface(name, useInterfaceStore.getState().list) }),

    setError: (payload) => {
      clearTimer();
      set({ error: payload, listening: false, noNeighborTimeout: false });
    },

    setStopped: () => {
      clearTimer();
      set({ listening: false, noNeighborTimeout: false });
    },

    loadLoggedPorts: () => {
      const stored = readLoggedPorts();
      if (stored === null) return;
      logLoaded = true;
      set({ loggedPorts: stored });
    },

    logPort: (location, neighbor) => keep([loggedPortFrom(location, neighbor), ...storedLog()]),

    deleteLoggedPort: (id) => keep(storedLog().filter((e) => e.id !== id)),

    clearLoggedPorts: () => {
      removeLoggedPorts();
      logLoaded = true;
      set({ loggedPorts: [] });
    },

    armAutostart: (iface) => {
      autostartWanted = true;
      setTimeout(() => {
        const wanted = autostartWanted;
        autostartWanted = false;
        if (wanted && !get().listening) void get().start(iface ?? null);
      }, 0);
    },
  };
});

/** The store under its feature name. */
export const DiscoveryStore = useDiscoveryStore;

// The Health Check's "Find switch port" arms a capture here.
connectHealthNeighbours({ armSwitchDiscovery: (iface) => useDiscoveryStore.getState().armAutostart(iface) });

let permanent: UnlistenFn[] | null = null;

/**
 * Subscribes the store to the capture's events, once for the life of the interface. Does nothing
 * outside the desktop app or when already subscribed. Payloads are checked before use.
 */
export async function attachDiscoveryListeners(): Promise<void> {
  if (permanent || !isDesktop()) return;
  permanent = [];
  const store = useDiscoveryStore.getState;
  permanent.push(
    await listen("discovery://neighbor", (e) => {
      const n = parseNeighbor(e.payload);
      if (n) store().addNeighbor(n);
    }),
  );
  permanent.push(
    await listen("discovery://listening", (e) => store().setListening(typeof e.payload === "string" ? e.payload : null)),
  );
  permanent.push(await listen("discovery://error", (e) => store().setError(parseCaptureError(e.payload))));
  permanent.push(await listen("discovery://stopped", () => store().setStopped()));
}

/** Test support: drops the permanent subscription, the timer and the state. */
export function resetDiscoveryStoreForTests(): void {
  for (const fn of permanent ?? []) void fn();
  permanent = null;
  startNumber++;
  autostartWanted = false;
  logLoaded = false;
  clearTimer();
  useDiscoveryStore.setState({ ...initialDiscoveryState, neighbors: new Map() });
}
