import { Send, SlidersVertical, Settings } from "lucide-react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { LanguagePicker } from "../components/LanguagePicker";
import { LogoMark } from "../components/LogoMark";
import { MakerCredit } from "../components/MakerCredit";
import { ThemeToggle } from "../components/ThemeToggle";
import { Button } from "../components/ui/button";
import { HealthCheckPanel } from "../pages/health";
import { useModeStore } from "../stores/modeStore";
import { HomeTabs } from "./guided/HomeTabs";
import { SETTINGS_ITEM } from "./nav";
import { useWorkerPanel } from "./workerPanel";

/** The guided mode's frame: header, the home screen, the maker credit. */
export function GuidedShell() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const setMode = useModeStore((s) => s.setMode);
  const openWorkerPanel = useWorkerPanel((s) => s.openWorkerPanel);
  return (
    <div className="flex h-full flex-col">
      <header className="flex h-16 shrink-0 items-center justify-between px-6">
        <div className="flex items-center gap-3">
          <LogoMark size="2.25rem" />
          <div>
            <div className="text-[0.95rem] font-bold leading-tight text-text-heading">{t("guidedShell.appName")}</div>
            <div className="text-[0.6875rem] text-muted-foreground">{t("guidedShell.appTagline")}</div>
          </div>
        </div>
        <div className="flex items-center gap-2">
          <LanguagePicker />
          <ThemeToggle />
          <Button variant="ghost" size="sm" title={t("guidedShell.advancedModeTitle")} onClick={() => setMode("pro")}>
            <SlidersVertical />
            {t("guidedShell.advancedMode")}
          </Button>
          <Button variant="secondary" size="sm" onClick={() => openWorkerPanel()}>
            <Send />
            {t("guidedShell.runCheckForIT")}
          </Button>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={SETTINGS_ITEM.label}
            title={`${SETTINGS_ITEM.label} — ${SETTINGS_ITEM.description}`}
            onClick={() => {
              navigate("/settings");
              setMode("pro");
            }}
          >
            <Settings />
          </Button>
        </div>
      </header>
      <main className="min-h-0 flex-1 overflow-hidden">
        {/* The health check itself takes the place of this stand-in once it is in the build. */}
        <HomeTabs check={<HealthCheckPanel />} />
      </main>
      <footer className="flex h-9 shrink-0 items-center justify-center">
        <MakerCredit />
      </footer>
    </div>
  );
}
