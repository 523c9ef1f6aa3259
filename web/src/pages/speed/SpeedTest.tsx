import { AlertTriangle, ArrowDown, ArrowUp, Gauge as GaugeIcon, Play, RotateCcw, Square } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card } from "../../components/ui/card";
import { ErrorDetails, PageContainer } from "../../components/ui/layout";
import { cn } from "../../lib/cn";
import { formatMbpsNumber, isFiniteNumber } from "../../lib/speed/format";
import { isUnreachableFailure } from "../../lib/speed/result";
import { rateSpeed, type SpeedTone } from "../../lib/speed/rating";
import type { SpeedPhase } from "../../lib/speed/result";
import { isSpeedTestRunning, useSpeedTestStore } from "../../stores/speedTestStore";
import { Gauge, gaugeShare } from "./Gauge";
import { MedianComparison } from "./MedianComparison";

const PHASE_KEY: Partial<Record<SpeedPhase, string>> = {
  discovering: "speedtest.phase.findingServer",
  download: "speedtest.phase.measuringDownload",
  upload: "speedtest.phase.measuringUpload",
};

const TONE_CLASS: Record<SpeedTone, string> = {
  good: "bg-success/12 text-success ring-success/30",
  warn: "bg-warning/12 text-warning ring-warning/30",
  bad: "bg-destructive/10 text-destructive ring-destructive/30",
};

const figure = (mbps: number | null) => (isFiniteNumber(mbps) ? formatMbpsNumber(mbps) : "—");

export function SpeedTest() {
  const { t } = useTranslation();
  const { phase, liveDown, liveUp, result, error, run, cancel } = useSpeedTestStore();
  const running = isSpeedTestRunning(phase);
  const done = phase === "done";

  // A gauge shows the result once done, the live figure while its own direction runs, else 0.
  const gaugeValue = (direction: "download" | "upload"): number | null => {
    if (done) return direction === "download" ? result.downMbps : result.upMbps;
    if (phase === direction) return direction === "download" ? liveDown : liveUp;
    return 0;
  };
  const down = gaugeValue("download");
  const up = gaugeValue("upload");
  const rating = done && !error ? rateSpeed(result.downMbps, result.upMbps) : null;
  const phaseKey = PHASE_KEY[phase];
  const hasThroughput = result.downMbps !== null || result.upMbps !== null;

  return (
    <PageContainer>
      <div className="flex flex-col gap-6">
        <header>
          <div className="eyebrow">{t("speedtest.eyebrow")}</div>
          <h2 className="mt-1 text-2xl font-semibold tracking-tight text-text-heading">{t("speedtest.title")}</h2>
          <p className="mt-1 max-w-2xl text-sm text-on-surface-variant">{t("speedtest.description")}</p>
        </header>

        <div className="grid gap-4 sm:grid-cols-2">
          <Gauge
            label={t("speedtest.metrics.download")}
            icon={<ArrowDown />}
            figure={figure(down)}
            share={gaugeShare(down)}
            active={phase === "download"}
          />
          <Gauge label={t("speedtest.metrics.upload")} icon={<ArrowUp />} figure={figure(up)} share={gaugeShare(up)} active={phase === "upload"} />
        </div>

        <div className="flex flex-wrap items-center gap-4">
          {running ? (
            <Button variant="destructive" size="lg" onClick={cancel}>
              <Square />
              {t("speedtest.cancelButton")}
            </Button>
          ) : (
            <Button size="lg" onClick={() => void run()}>
              {done ? <RotateCcw /> : <Play />}
              {done ? t("speedtest.testAgainButton") : t("speedtest.startButton")}
            </Button>
          )}
          {running && phaseKey && (
            <span role="status" className="flex items-center gap-2 text-sm text-on-surface-variant">
              <GaugeIcon className="size-4 animate-pulse text-primary" aria-hidden="true" />
              {t(phaseKey)}
            </span>
          )}
        </div>

        {error && (
          <Card role="alert" className="flex gap-3 border-l-2 border-warning/70 bg-warning/5 p-4">
            <AlertTriangle className="mt-0.5 size-5 shrink-0 text-warning" aria-hidden="true" />
            <div>
              <div className="text-sm font-semibold text-on-surface">{t("speedtest.error.title")}</div>
              {isUnreachableFailure(error) ? (
                <>
                  <p className="mt-0.5 text-sm text-on-surface-variant">{t("speedtest.error.offline")}</p>
                  <ErrorDetails label={t("speedtest.error.details")} text={error} />
                </>
              ) : (
                <p className="mt-0.5 text-sm text-on-surface-variant">{error}</p>
              )}
            </div>
          </Card>
        )}

        {done && !error && (
          <>
            {rating && (
              <div data-testid="speed-rating" data-tone={rating.tone} className={cn("rounded-2xl px-5 py-4 ring-1", TONE_CLASS[rating.tone])}>
                <div className="text-base font-semibold">{rating.label}</div>
                <p className="mt-0.5 text-sm text-on-surface-variant">{rating.blurb}</p>
              </div>
            )}
            <div className="grid grid-cols-2 gap-4 lg:grid-cols-4">
              <Tile
                label={t("speedtest.metrics.latency")}
                value={isFiniteNumber(result.latencyMs) ? `${result.latencyMs < 100 ? result.latencyMs.toFixed(1) : result.latencyMs.toFixed(0)} ms` : "—"}
              />
              <Tile
                label={t("speedtest.metrics.retransmission")}
                title={t("speedtest.metrics.retransmissionTooltip")}
                value={isFiniteNumber(result.retransPct) ? `${result.retransPct.toFixed(2)} %` : "—"}
              />
              <Tile label={t("speedtest.metrics.download")} value={isFiniteNumber(result.downMbps) ? `${formatMbpsNumber(result.downMbps)} Mbps` : "—"} />
              <Tile label={t("speedtest.metrics.upload")} value={isFiniteNumber(result.upMbps) ? `${formatMbpsNumber(result.upMbps)} Mbps` : "—"} />
            </div>
            {hasThroughput && <MedianComparison result={result} />}
          </>
        )}

        <p className="text-xs text-muted-foreground">
          {t("speedtest.disclosure")}
          {result.server && ` Server: ${result.server}.`}
        </p>
      </div>
    </PageContainer>
  );
}

function Tile({ label, value, title }: { label: string; value: string; title?: string }) {
  return (
    <div className="rounded-2xl bg-card px-4 py-3 shadow-sm ring-1 ring-border/50" title={title}>
      <div className="eyebrow">{label}</div>
      <div className="kpi tnum mt-1 text-xl font-semibold text-text-heading">{value}</div>
    </div>
  );
}

export default SpeedTest;
