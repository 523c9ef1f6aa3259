import { create } from "zustand";
import { readStorage, writeStorage } from "../lib/storage";

export type Mode = "guided" | "pro";
export const MODE_KEY = "vorlinde-mode";

interface ModeState {
  mode: Mode;
}
interface ModeActions {
  setMode: (mode: Mode) => void;
}

export function storedMode(): Mode {
  const value = readStorage(MODE_KEY);
  return value === "guided" || value === "pro" ? value : "guided";
}

export const useModeStore = create<ModeState & ModeActions>()((set) => ({
  mode: storedMode(),
  setMode: (mode) => {
    writeStorage(MODE_KEY, mode);
    set({ mode });
  },
}));
