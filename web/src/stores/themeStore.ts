import { create } from "zustand";
import { readStorage, writeStorage } from "../lib/storage";

export type Theme = "light" | "dark";
export const THEME_KEY = "vorlinde-theme";

interface ThemeState {
  theme: Theme;
}
interface ThemeActions {
  setTheme: (theme: Theme) => void;
  toggle: () => void;
}

/** Only the exact texts "dark" and "light" count; anything else (or no storage) is light. */
export function storedTheme(): Theme {
  const value = readStorage(THEME_KEY);
  return value === "dark" || value === "light" ? value : "light";
}

/** Every dark colour comes from the token values under the `dark` class of the root element. */
export function applyTheme(theme: Theme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

export const useThemeStore = create<ThemeState & ThemeActions>()((set, get) => ({
  theme: storedTheme(),
  setTheme: (theme) => {
    writeStorage(THEME_KEY, theme);
    applyTheme(theme);
    set({ theme });
  },
  toggle: () => get().setTheme(get().theme === "dark" ? "light" : "dark"),
}));

applyTheme(useThemeStore.getState().theme);
