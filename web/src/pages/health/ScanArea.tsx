import { useEffect, useState } from "react";
import { Activity, Radio } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { cn } from "../../lib/cn";

export const SCAN_LABELS = [
  "health.scan.readingInterfaces",
  "health.scan.checkingConnectivity",
  "health.scan.resolvingDns",
  "health.scan.measuringLatency",
] as const;
const SCAN_LABEL_MS = 700;

export interface ScanAreaProps {
  scanning: boolean;
  /** A run has ended (with a report or an error). */
  ended: boolean;
  /** The ended run failed or its report is not healthy. */
  warn: boolean;
  onScan: () => void;
  onReceive: (() => void) | null;
}

export function ScanArea({ scanning, ended, warn, onScan, onReceive }: ScanAreaProps) {
  const { t } = useTranslation();
  const [labelIndex, setLabelIndex] = useState(0);

  useEffect(() => {
    if (!scanning) return;
    setLabelIndex(0);
    const timer = setInterval(() => setLabelIndex((i) => (i + 1) % SCAN_LABELS.length), SCAN_LABEL_MS);
    return () => clearInterval(timer);
  }, [scanning]);

  return (
    <section className="no-print flex flex-col items-center text-center">
      <div className="eyebrow">{t("health.eyebrow")}</div>
      <h2 className="mt-1 text-2xl font-bold tracking-tight text-text-heading">{t("health.title")}</h2>
      <div className="relative mt-6 flex size-[11rem] items-center justify-center">
        {scanning && (
          <>
            <span className="absolute inset-2 animate-ping rounded-full bg-primary/15" aria-hidden="true" />
            <span className="absolute inset-6 animate-pulse rounded-full ring-2 ring-primary/30" aria-hidden="true" />
          </>
        )}
        {!scanning && ended && (
          <span
            data-testid="scan-halo"
            data-tone={warn ? "warning" : "success"}
            className={cn("absolute inset-3 rounded-full blur-md", warn ? "bg-warning/25" : "bg-success/25")}
            aria-hidden="true"
          />
        )}
        <button
          type="button"
          onClick={onScan}
          disabled={scanning}
          aria-busy={scanning}
          aria-label={scanning ? t(SCAN_LABELS[labelIndex]) : undefined}
          className="scan-button relative flex size-32 flex-col items-center justify-center gap-1 rounded-full text-white transition-transform hover:scale-[1.03] focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-ring disabled:cursor-default disabled:hover:scale-100"
        >
          <Activity className={cn("size-8", scanning && "animate-pulse")} aria-hidden="true" />
          {!scanning && (
            <span className="text-sm font-semibold">{ended ? t("health.scanButton.rescan") : t("health.scanButton.scan")}</span>
          )}
        </button>
      </div>
      <div className="h-6 text-sm text-on-surface-variant" aria-live="polite">
        {scanning ? t(SCAN_LABELS[labelIndex]) : null}
      </div>
      {!scanning && !ended && onReceive && (
        <Button variant="ghost" size="sm" className="mt-1" onClick={onReceive}>
          <Radio />
          {t("health.beam.receive")}
        </Button>
      )}
    </section>
  );
}
