import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { readStorage } from "../lib/storage";
import { ENGLISH, loadCatalogue } from "./catalogue";
import { LOCALE_KEY } from "./languages";

const stored = readStorage(LOCALE_KEY) ?? "en";

// Any stored text is passed on; a code outside the seven shows English through the fallback.
void i18n.use(initReactI18next).init({
  resources: { en: { common: ENGLISH } },
  lng: stored,
  fallbackLng: "en",
  // Only the exact code: a regional variant such as "de-AT" is none of the seven and shows English.
  load: "currentOnly",
  ns: ["common"],
  defaultNS: "common",
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
});

/** Makes a language's texts available (at once for English and for one already loaded). */
export async function loadLanguage(code: string): Promise<void> {
  if (i18n.hasResourceBundle(code, "common")) return;
  const catalogue = await loadCatalogue(code);
  if (catalogue) i18n.addResourceBundle(code, "common", catalogue, true, true);
}

/** Switches the texts to a language once its catalogue is loaded. */
export async function switchLanguage(code: string): Promise<void> {
  await loadLanguage(code);
  await i18n.changeLanguage(code);
}

/** Settles once the stored language's texts are in place; the interface is drawn after it. */
export const i18nReady: Promise<void> = switchLanguage(stored).catch((err: unknown) => {
  console.error("Failed to load the texts of the chosen language:", err);
});

export default i18n;
