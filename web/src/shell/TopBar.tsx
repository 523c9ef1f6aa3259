import { useEffect } from "react";
import { Sparkles, Wifi } from "lucide-react";
import { useLocation } from "react-router";
import { useTranslation } from "react-i18next";
import { LanguagePicker } from "../components/LanguagePicker";
import { ThemeToggle } from "../components/ThemeToggle";
import { Button } from "../components/ui/button";
import { Select } from "../components/ui/input";
import { interfaceLabel, isSelectableInterface } from "../lib/interfaces/types";
import { useInterfaceStore } from "../stores/interfaceStore";
import { useModeStore } from "../stores/modeStore";
import { pageForPath } from "./nav";

export function InterfaceSelector() {
  const { t } = useTranslation();
  const list = useInterfaceStore((s) => s.list);
  const selected = useInterfaceStore((s) => s.selected);

  useEffect(() => {
    void useInterfaceStore.getState().refresh();
  }, []);

  return (
    <div className="hidden items-center gap-2 md:flex">
      <Wifi className="size-4 text-muted-foreground" aria-hidden="true" />
      <div className="w-[200px]">
        <Select
          aria-label={t("interfaceSelect.ariaLabel")}
          className="h-9 text-xs"
          value={selected ?? ""}
          onChange={(e) => useInterfaceStore.getState().select(e.target.value || null)}
        >
          <option value="">{t("interfaceSelect.autoDetect")}</option>
          {list.filter(isSelectableInterface).map((i) => (
            <option key={i.name} value={i.name}>
              {interfaceLabel(i)}
            </option>
          ))}
        </Select>
      </div>
    </div>
  );
}

export function TopBar() {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  const setMode = useModeStore((s) => s.setMode);
  const page = pageForPath(pathname);
  const Icon = page.icon;
  return (
    <header className="flex h-16 shrink-0 items-center justify-between gap-4 px-8">
      <div className="flex min-w-0 items-center gap-3">
        <div className="flex size-9 shrink-0 items-center justify-center rounded-xl bg-primary-fixed text-accent-foreground">
          <Icon className="size-[1.15rem]" aria-hidden="true" />
        </div>
        <div className="min-w-0">
          <h1 className="truncate text-[1.05rem] font-semibold text-text-heading">{page.label}</h1>
          {/* In a narrow window the controls leave room for the title only. */}
          <p className="hidden truncate text-xs text-muted-foreground xl:block" title={page.description}>
            {page.description}
          </p>
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <Button variant="ghost" size="sm" title={t("topBar.simpleModeTitle")} onClick={() => setMode("guided")}>
          <Sparkles />
          <span className="sr-only xl:not-sr-only">{t("topBar.simpleMode")}</span>
        </Button>
        <LanguagePicker />
        <InterfaceSelector />
        <ThemeToggle />
      </div>
    </header>
  );
}
