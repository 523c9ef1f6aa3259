import { useEffect, useState } from "react";
import { Globe } from "lucide-react";
import { useTranslation } from "react-i18next";
import { isLocaleCode, LANGUAGES } from "../i18n/languages";
import { useLocaleStore } from "../stores/localeStore";

/**
 * The language choice, each language under its own name. The first render lists only the chosen
 * language; an effect adds the others, and React runs it once that render is committed, in
 * practice after the browser has drawn it. Measuring the Hindi and Chinese names sends the web
 * engine through the system's fonts for a fallback, which held the window's first frame back by
 * about 20 ms at start (it still does when one of those two is the chosen language). The minimum
 * width fits the widest name, so the box keeps its size when the list fills.
 */
export function LanguagePicker() {
  const { t } = useTranslation();
  const locale = useLocaleStore((s) => s.locale);
  const setLocale = useLocaleStore((s) => s.setLocale);
  const [listed, setListed] = useState(false);
  useEffect(() => setListed(true), []);
  const shown = listed ? LANGUAGES : LANGUAGES.filter((l) => l.code === locale);
  return (
    <div className="relative">
      <Globe
        className="pointer-events-none absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground"
        aria-hidden="true"
      />
      <select
        value={locale}
        onChange={(e) => isLocaleCode(e.target.value) && setLocale(e.target.value)}
        aria-label={t("languagePicker.ariaLabel")}
        title={t("languagePicker.title")}
        className="h-8 min-w-[7em] appearance-none rounded-lg bg-transparent pl-7 pr-2 text-[0.8125rem] text-on-surface-variant hover:bg-surface-container-high focus:outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        {shown.map((l) => (
          <option key={l.code} value={l.code}>
            {l.nativeName}
          </option>
        ))}
      </select>
    </div>
  );
}
