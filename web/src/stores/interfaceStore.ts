import { create } from "zustand";
import { errorText, isDesktop } from "../lib/bridge";
import { installNpcap, isNpcapAvailable, listInterfaces } from "../lib/commands/system";
import type { InterfaceInfo } from "../lib/interfaces/types";

/** Set in `error` when the system offers no packet sockets; no component shows it. */
export const CAPTURE_UNAVAILABLE =
  "Packet capture is not available (the kernel offers no packet sockets). Packet capture features are disabled.";

export interface InterfaceState {
  list: InterfaceInfo[];
  /** The user's choice; null = auto-detect. Never stored: every start begins with auto-detect. */
  selected: string | null;
  loading: boolean;
  /** Last refresh failure, "preview" in the browser preview, or the capture notice. */
  error: string | null;
  npcapAvailable: boolean;
}

export interface InterfaceActions {
  refresh: () => Promise<void>;
  select: (name: string | null) => void;
  installNpcap: () => Promise<void>;
}

export const initialInterfaceState: InterfaceState = {
  list: [],
  selected: null,
  loading: false,
  error: null,
  npcapAvailable: true,
};

export const useInterfaceStore = create<InterfaceState & InterfaceActions>()((set, get) => ({
  ...initialInterfaceState,

  refresh: async () => {
    if (!isDesktop()) {
      set({ error: "preview", list: [] });
      return;
    }
    set({ loading: true, error: null });
    try {
      const available = await isNpcapAvailable();
      set({ npcapAvailable: available });
      if (!available) {
        set({ list: [], loading: false, error: CAPTURE_UNAVAILABLE });
        return;
      }
      const list = await listInterfaces();
      set({ list, loading: false });
    } catch (err) {
      set({ error: errorText(err), loading: false });
    }
  },

  select: (name) => set({ selected: name }),

  installNpcap: async () => {
    if (!isDesktop()) return;
    await installNpcap();
    await get().refresh();
  },
}));
