import { Moon, Sun } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../lib/cn";
import { useThemeStore, type Theme } from "../../stores/themeStore";

const OPTIONS: ReadonlyArray<{ theme: Theme; icon: typeof Sun; label: string }> = [
  { theme: "light", icon: Sun, label: "settings.lightTheme" },
  { theme: "dark", icon: Moon, label: "settings.darkTheme" },
];

export function ThemeSegment() {
  const { t } = useTranslation();
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  return (
    <div className="inline-flex gap-1 rounded-lg bg-surface-container-high p-1" role="group" aria-label={t("settings.themeLabel")}>
      {OPTIONS.map(({ theme: value, icon: Icon, label }) => (
        <button
          key={value}
          type="button"
          aria-pressed={theme === value}
          onClick={() => setTheme(value)}
          className={cn(
            "inline-flex h-8 items-center gap-1.5 rounded-md px-3 text-[0.8125rem] font-medium transition-colors",
            theme === value ? "bg-card text-on-surface shadow-sm" : "text-on-surface-variant hover:text-on-surface",
          )}
        >
          <Icon className="size-4" aria-hidden="true" />
          {t(label)}
        </button>
      ))}
    </div>
  );
}
