import { create } from "zustand";
import { switchLanguage } from "../i18n";
import { isLocaleCode, LOCALE_KEY, type LocaleCode } from "../i18n/languages";
import { readStorage, writeStorage } from "../lib/storage";

interface LocaleState {
  locale: LocaleCode;
}
interface LocaleActions {
  setLocale: (code: LocaleCode) => void;
}

export function storedLocale(): LocaleCode {
  const value = readStorage(LOCALE_KEY);
  return isLocaleCode(value) ? value : "en";
}

export const useLocaleStore = create<LocaleState & LocaleActions>()((set) => ({
  locale: storedLocale(),
  setLocale: (code) => {
    writeStorage(LOCALE_KEY, code);
    void switchLanguage(code);
    set({ locale: code });
  },
}));
