export const LANGUAGES = [
  { code: "en", label: "English", nativeName: "English" },
  { code: "fr", label: "French", nativeName: "Français" },
  { code: "de", label: "German", nativeName: "Deutsch" },
  { code: "it", label: "Italian", nativeName: "Italiano" },
  { code: "es", label: "Spanish", nativeName: "Español" },
  { code: "hi", label: "Hindi", nativeName: "हिन्दी" },
  { code: "zh", label: "Chinese", nativeName: "中文" },
] as const;

export type LocaleCode = (typeof LANGUAGES)[number]["code"];

export const LOCALE_KEY = "vorlinde-locale";

export function isLocaleCode(value: unknown): value is LocaleCode {
  return LANGUAGES.some((l) => l.code === value);
}
