import { ArrowDown, ArrowUp, Bookmark, Minus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Card } from "../../components/ui/card";
import { cn } from "../../lib/cn";
import { formatStamp } from "../../lib/health/format";
import type { BaselineDelta, HealthBaseline } from "../../lib/health/types";

const COLOUR = { worse: "text-warning", better: "text-success", neutral: "text-muted-foreground" };
const MARK = { worse: ArrowUp, better: ArrowDown, neutral: Minus };

export function BaselineCard({ baseline, changes, onClear }: { baseline: HealthBaseline; changes: BaselineDelta[]; onClear: () => void }) {
  const { t } = useTranslation();
  return (
    <Card data-testid="baseline-card" className="no-print flex flex-col gap-3 p-5">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex items-center gap-2">
          <Bookmark className="size-4 text-primary" aria-hidden="true" />
          <span className="eyebrow">{t("health.baseline.sectionLabel")}</span>
          <span className={cn("text-sm font-semibold", changes.length === 0 ? "text-success" : "text-on-surface")}>
            {changes.length === 0
              ? t("health.baseline.matchesBaseline")
              : t("health.baseline.changesCount", { count: changes.length })}
          </span>
        </div>
        <div className="flex items-center gap-3 text-xs text-muted-foreground">
          <span>{t("health.baseline.captured", { stamp: formatStamp(baseline.capturedAt) })}</span>
          <button type="button" className="font-medium text-primary hover:underline" onClick={onClear}>
            {t("health.baseline.clear")}
          </button>
        </div>
      </div>
      {changes.length > 0 && (
        <ul className="flex flex-col gap-1.5">
          {changes.map((row) => {
            const Mark = MARK[row.direction];
            return (
              <li key={row.key} data-field={row.key} data-direction={row.direction} className="flex flex-wrap items-center justify-between gap-2 text-sm">
                <span className="text-on-surface-variant">{t(`health.baselineFields.${row.key}`)}</span>
                <span className="flex items-center gap-2 font-mono text-xs">
                  <span className="text-muted-foreground">{row.before}</span>
                  <span aria-hidden="true">→</span>
                  <span className={COLOUR[row.direction]}>{row.after}</span>
                  <Mark className={cn("size-3.5", COLOUR[row.direction])} aria-label={row.direction} />
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}
