import { Moon, Sun } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useThemeStore } from "../stores/themeStore";
import { Button } from "./ui/button";

export function ThemeToggle() {
  const { t } = useTranslation();
  const theme = useThemeStore((s) => s.theme);
  const toggle = useThemeStore((s) => s.toggle);
  const dark = theme === "dark";
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      onClick={toggle}
      aria-label={t("themeToggle.ariaLabel")}
      title={dark ? t("themeToggle.switchToLight") : t("themeToggle.switchToDark")}
    >
      {dark ? <Sun data-icon="sun" /> : <Moon data-icon="moon" />}
    </Button>
  );
}
