import { Globe } from "lucide-react";
import { useTranslation } from "react-i18next";
import { isLocaleCode, LANGUAGES } from "../i18n/languages";
import { useLocaleStore } from "../stores/localeStore";

export function LanguagePicker() {
  const { t } = useTranslation();
  const locale = useLocaleStore((s) => s.locale);
  const setLocale = useLocaleStore((s) => s.setLocale);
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
        className="h-8 appearance-none rounded-lg bg-transparent pl-7 pr-2 text-[0.8125rem] text-on-surface-variant hover:bg-surface-container-high focus:outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        {LANGUAGES.map((l) => (
          <option key={l.code} value={l.code}>
            {l.nativeName}
          </option>
        ))}
      </select>
    </div>
  );
}
