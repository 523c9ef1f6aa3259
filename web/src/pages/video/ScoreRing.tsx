import { useTranslation } from "react-i18next";
import { cn } from "../../lib/cn";
import { verdictBand, videoVerdict } from "../../lib/video/scoring";
import { wordsText } from "../../lib/video/types";

const RADIUS = 70;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const BAND_CLASS = { good: "text-success", warn: "text-warning", bad: "text-destructive" } as const;

export function ScoreRing({ score }: { score: number }) {
  const { t } = useTranslation();
  const band = verdictBand(score);
  const share = Math.min(100, Math.max(0, score)) / 100;
  return (
    <div className="flex flex-col items-center gap-2" data-testid="score-ring" data-band={band}>
      <div className={cn("relative size-40", BAND_CLASS[band])}>
        <svg viewBox="0 0 160 160" className="size-40 -rotate-90" aria-hidden="true">
          <circle cx="80" cy="80" r={RADIUS} fill="none" strokeWidth="12" className="stroke-surface-container-high" />
          <circle
            cx="80"
            cy="80"
            r={RADIUS}
            fill="none"
            strokeWidth="12"
            strokeLinecap="round"
            stroke="currentColor"
            strokeDasharray={`${CIRCUMFERENCE * share} ${CIRCUMFERENCE}`}
          />
        </svg>
        <div className="absolute inset-0 flex flex-col items-center justify-center">
          <span className="kpi tnum text-4xl font-semibold text-text-heading">{score}</span>
          <span className="text-xs text-muted-foreground">/ 100</span>
        </div>
      </div>
      <div className={cn("text-base font-semibold", BAND_CLASS[band])}>{wordsText(t, videoVerdict(score))}</div>
    </div>
  );
}
