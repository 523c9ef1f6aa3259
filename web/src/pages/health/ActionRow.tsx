import { useEffect, useState } from "react";
import { Bookmark, Calculator, Check, Copy, Download, Gauge, Network, Printer, Radio, RotateCw, Route, Terminal, Timer } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { countdown } from "../../lib/health/format";

export interface ActionRowProps {
  scanning: boolean;
  hasReport: boolean;
  hasBaseline: boolean;
  copied: boolean;
  onRunAgain: () => void;
  onBeam: (() => void) | null;
  onCopy: () => void;
  onExport: () => void;
  onPrint: () => void;
  onBaseline: () => void;
}

export function ActionRow(p: ActionRowProps) {
  const { t } = useTranslation();
  return (
    <div className="no-print flex flex-wrap gap-2">
      <Button variant="primary" size="sm" onClick={p.onRunAgain} disabled={p.scanning}>
        <RotateCw />
        {t("health.actions.runAgain")}
      </Button>
      {p.onBeam && (
        <Button variant="outline" size="sm" onClick={p.onBeam}>
          <Radio />
          {t("health.beam.send")}
        </Button>
      )}
      <Button variant="outline" size="sm" onClick={p.onCopy}>
        {p.copied ? <Check /> : <Copy />}
        {p.copied ? t("health.actions.copied") : t("health.actions.copyReport")}
      </Button>
      <Button variant="outline" size="sm" onClick={p.onExport}>
        <Download />
        {t("health.actions.export")}
      </Button>
      <Button variant="outline" size="sm" onClick={p.onPrint}>
        <Printer />
        {t("health.actions.saveAsPdf")}
      </Button>
      <Button
        variant="outline"
        size="sm"
        onClick={p.onBaseline}
        disabled={!p.hasReport}
        title={t("health.actions.baselineSaveTitle")}
      >
        <Bookmark />
        {p.hasBaseline ? t("health.actions.updateBaseline") : t("health.actions.saveAsBaseline")}
      </Button>
    </div>
  );
}

export const AUTO_CHOICES: ReadonlyArray<{ seconds: number; label: string }> = [
  { seconds: 60, label: "1m" },
  { seconds: 300, label: "5m" },
  { seconds: 900, label: "15m" },
  { seconds: 3600, label: "1h" },
];

/** Now, redrawn every second while `active`. */
function useTicker(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export function AutoRecheck({
  interval,
  nextRunAt,
  onChange,
}: {
  interval: number | null;
  nextRunAt: number | null;
  onChange: (seconds: number | null) => void;
}) {
  const { t } = useTranslation();
  const now = useTicker(nextRunAt != null);
  return (
    <div className="no-print flex flex-wrap items-center gap-3 text-sm">
      <label className="flex items-center gap-2" title={t("health.autoRecheck.labelTooltip")}>
        <span className="text-on-surface-variant">{t("health.autoRecheck.label")}</span>
        <select
          className="h-8 rounded-lg bg-card px-2 text-sm text-on-surface shadow-sm ring-1 ring-border/60 focus:outline-none focus:ring-2 focus:ring-primary"
          value={interval == null ? "off" : String(interval)}
          onChange={(e) => onChange(e.target.value === "off" ? null : Number(e.target.value))}
        >
          <option value="off">{t("health.autoRecheck.off")}</option>
          {AUTO_CHOICES.map((c) => (
            <option key={c.seconds} value={c.seconds}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      {interval != null && nextRunAt != null && (
        <span data-testid="next-check" className="flex items-center gap-1.5 text-on-surface">
          <Timer className="size-4 text-primary" aria-hidden="true" />
          {t("health.autoRecheck.nextCheckIn", { countdown: countdown(nextRunAt, now) })}
          <span className="text-muted-foreground">{t("health.autoRecheck.whilePageOpen")}</span>
        </span>
      )}
    </div>
  );
}

const TOOL_LINKS = [
  { key: "health.toolLinks.pathAnalysis", route: "/path", icon: Route },
  { key: "health.toolLinks.speedTest", route: "/speed", icon: Gauge },
  { key: "health.toolLinks.switchDiscovery", route: "/discovery", icon: Network },
  { key: "health.toolLinks.ipTools", route: "/tools", icon: Calculator },
  { key: "health.toolLinks.terminal", route: "/terminal", icon: Terminal },
] as const;

export function ToolLinks({ onGoTo }: { onGoTo: (route: string) => void }) {
  const { t } = useTranslation();
  return (
    <nav className="no-print flex flex-wrap gap-2" aria-label={t("health.title")}>
      {TOOL_LINKS.map(({ key, route, icon: Icon }) => (
        <Button key={route} variant="ghost" size="sm" onClick={() => onGoTo(route)}>
          <Icon />
          {t(key)}
        </Button>
      ))}
    </nav>
  );
}
