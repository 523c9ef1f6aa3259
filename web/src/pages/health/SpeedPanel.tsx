import { ArrowDown, ArrowUp, Gauge } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Card } from "../../components/ui/card";
import { cn } from "../../lib/cn";
import { DASH, rateNumber } from "../../lib/health/format";
import type { SpeedTestLink, SpeedTestView } from "../../lib/health/neighbours";

const TONE = { good: "bg-success/15 text-success", warn: "bg-warning/15 text-warning", bad: "bg-destructive/15 text-destructive" };

export function SpeedPanel({ link, view, onBreakdown }: { link: SpeedTestLink; view: SpeedTestView; onBreakdown: () => void }) {
  const { t } = useTranslation();
  const running = view.phase === "discovering" || view.phase === "download" || view.phase === "upload";
  const done = view.phase === "done";
  const doneOk = done && !view.error;
  const rating = doneOk ? link.rate(view.result.downMbps, null) : null;
  const status = running
    ? t(
        view.phase === "discovering"
          ? "health.speedPanel.findingServer"
          : view.phase === "download"
            ? "health.speedPanel.measuringDownload"
            : "health.speedPanel.measuringUpload",
      )
    : view.error
      ? t("health.speedPanel.couldntMeasure")
      : t("health.speedPanel.measuredVia");
  const figure = (final: number | null, live: number) => {
    const v = done ? final : live;
    return v != null && v > 0 ? rateNumber(v) : DASH;
  };
  const tiles = [
    { id: "download", label: "Download", icon: ArrowDown, value: figure(view.result.downMbps, view.liveDown), active: view.phase === "download" },
    { id: "upload", label: "Upload", icon: ArrowUp, value: figure(view.result.upMbps, view.liveUp), active: view.phase === "upload" },
  ];
  return (
    <Card data-testid="speed-panel" className="flex flex-col gap-3 p-5">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex items-center gap-2">
          <Gauge className={cn("size-4 text-primary", running && "animate-pulse")} aria-hidden="true" />
          <span className="eyebrow">{t("health.speedPanel.label")}</span>
          <span className="text-xs text-on-surface-variant">{status}</span>
        </div>
        {rating && <span className={cn("rounded-full px-2.5 py-0.5 text-xs font-semibold", TONE[rating.tone])}>{rating.label}</span>}
      </div>
      <div className="grid grid-cols-2 gap-3">
        {tiles.map(({ id, label, icon: Icon, value, active }) => (
          <div key={id} data-tile={id} className={cn("rounded-xl bg-surface-container-low p-3", active && "ring-2 ring-primary")}>
            <div className="flex items-center gap-1.5 text-xs text-on-surface-variant">
              <Icon className={cn("size-3.5", active && "animate-pulse")} aria-hidden="true" />
              {label}
            </div>
            <div className="kpi text-2xl text-on-surface">
              {value} <span className="text-xs font-medium text-muted-foreground">Mbps</span>
            </div>
          </div>
        ))}
      </div>
      {doneOk && view.result.latencyMs != null && (
        <p className="text-xs text-on-surface-variant">
          {t("health.speedPanel.latency")}
          {`${view.result.latencyMs.toFixed(0)} ms`}
          {view.result.server ? ` · ${view.result.server}` : ""}
          {" · "}
          <button type="button" className="font-medium text-primary hover:underline" onClick={onBreakdown}>
            {t("health.speedPanel.seeFullBreakdown")}
          </button>
        </p>
      )}
      {view.error && <p className="text-xs text-warning">{view.error}</p>}
    </Card>
  );
}
