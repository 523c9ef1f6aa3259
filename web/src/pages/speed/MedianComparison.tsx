import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Select } from "../../components/ui/input";
import { cn } from "../../lib/cn";
import {
  compareToMedian,
  countryChoices,
  formatTableDate,
  GLOBAL_REGION,
  regionMedians,
  startRegion,
  storeRegion,
  type ComparisonTone,
} from "../../lib/speed/comparison";
import { MLAB_MEDIANS } from "../../lib/speed/medians";
import type { SpeedResult } from "../../lib/speed/result";

const toneClass: Record<ComparisonTone, string> = {
  success: "text-success",
  muted: "text-muted-foreground",
  warning: "text-warning",
};

/** The user's figures beside the median of a region of their choice. */
export function MedianComparison({ result }: { result: SpeedResult }) {
  const { t } = useTranslation();
  const [region, setRegion] = useState(() => startRegion(result.serverCountry));
  const choices = useMemo(() => countryChoices(), []);
  const medians = regionMedians(region);
  const cells = [
    { label: t("speedtest.metrics.download"), cell: compareToMedian(result.downMbps, medians.down) },
    { label: t("speedtest.metrics.upload"), cell: compareToMedian(result.upMbps, medians.up) },
  ];

  return (
    <div className="rounded-2xl bg-card p-5 shadow-sm ring-1 ring-border/50">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="eyebrow">
          {t("speedtest.mlab.eyebrow", { days: MLAB_MEDIANS.windowDays, updated: formatTableDate(MLAB_MEDIANS.updated) })}
        </div>
        <div className="w-56">
        <Select
          aria-label={t("speedtest.mlab.region")}
          value={region}
          onChange={(e) => {
            setRegion(e.target.value);
            storeRegion(e.target.value);
          }}
        >
          <option value={GLOBAL_REGION}>{t("speedtest.mlab.globalRegion")}</option>
          {choices.map((c) => (
            <option key={c.code} value={c.code}>
              {c.name}
            </option>
          ))}
        </Select>
        </div>
      </div>
      <div className="mt-4 grid grid-cols-2 gap-4">
        {cells.map(({ label, cell }) => (
          <div key={label} className="rounded-xl bg-surface-container-low px-4 py-3">
            <div className="text-xs font-medium text-on-surface-variant">{label}</div>
            <div className="tnum mt-1 text-sm text-on-surface">{cell.median}</div>
            {cell.ratio && <div className={cn("tnum mt-0.5 text-sm font-semibold", toneClass[cell.ratio.tone])}>{cell.ratio.text}</div>}
          </div>
        ))}
      </div>
      <p className="mt-3 text-xs text-muted-foreground">{MLAB_MEDIANS.source}</p>
    </div>
  );
}
