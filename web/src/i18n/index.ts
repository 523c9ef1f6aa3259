import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { readStorage } from "../lib/storage";
import { CATALOGUES } from "./catalogue";
import { LOCALE_KEY } from "./languages";

const resources = Object.fromEntries(
  Object.entries(CATALOGUES).map(([lang, catalogue]) => [lang, { common: catalogue }]),
);

// Any stored text is passed on; a code outside the seven shows English through the fallback.
void i18n.use(initReactI18next).init({
  resources,
  lng: readStorage(LOCALE_KEY) ?? "en",
  fallbackLng: "en",
  // Only the exact code: a regional variant such as "de-AT" is none of the seven and shows English.
  load: "currentOnly",
  ns: ["common"],
  defaultNS: "common",
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
});

export default i18n;
