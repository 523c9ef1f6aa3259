import { memo, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { Card } from "../../components/ui/card";
import { useElementWidth } from "../../hooks/useElementWidth";
import { chartGeometry, type ChartGeometry } from "../../lib/mtr/chart";
import type { RoundPoint } from "../../lib/mtr/types";

/** Destination latency per round; lost rounds are red bars, a lost round breaks the line. */
export const LatencyChart = memo(function LatencyChart({ points }: { points: readonly RoundPoint[] }) {
  const { t } = useTranslation();
  const [ref, width] = useElementWidth();
  return (
    <Card className="p-5">
      <div className="mb-3 flex items-baseline justify-between gap-3">
        <h3 className="text-sm font-semibold text-text-heading">{t("mtr.chart.destinationLatency")}</h3>
        <span className="text-xs text-muted-foreground">{t("mtr.chart.lastNRounds", { count: points.length })}</span>
      </div>
      <div ref={ref} className="w-full">
        {points.length === 0 ? (
          <p className="py-10 text-center text-sm text-muted-foreground">{t("mtr.chart.historicalUnavailable")}</p>
        ) : (
          width > 0 && <ChartSvg points={points} width={width} />
        )}
      </div>
    </Card>
  );
});

// The scale's lines and labels: drawn again only when the scale or the width changes.
const ChartGrid = memo(function ChartGrid({ labels, left, right, top }: { labels: string; left: number; right: number; top: number }) {
  const grid = JSON.parse(labels) as ChartGeometry["grid"];
  return (
    <>
      {grid.map((line) => (
        <g key={line.y}>
          <line x1={left} x2={right} y1={line.y} y2={line.y} className="stroke-border" strokeWidth={1} strokeDasharray="3 4" />
          <text x={left - 8} y={line.y} textAnchor="end" dominantBaseline="middle" className="fill-muted-foreground text-[10px]">
            {line.label}
          </text>
        </g>
      ))}
      <text x={right} y={top - 4} textAnchor="end" className="fill-muted-foreground text-[10px]">
        ms
      </text>
    </>
  );
});

// The shapes are faded with fill-opacity, never opacity: the same look, but opacity paints each
// shape on a layer of its own first, and the chart is drawn again every second while it runs.
function ChartSvg({ points, width }: { points: readonly RoundPoint[]; width: number }) {
  const g = useMemo(() => chartGeometry(points, width), [points, width]);
  const right = g.plot.left + g.plot.width;
  return (
    <svg width={g.width} height={g.height} role="img" aria-label="latency chart" className="block">
      <ChartGrid labels={JSON.stringify(g.grid)} left={g.plot.left} right={right} top={g.plot.top} />
      {g.bars.map((bar, i) => (
        <rect key={i} x={bar.x} y={g.plot.top} width={bar.width} height={g.plot.height} className="fill-destructive" fillOpacity={bar.opacity} />
      ))}
      {g.runs.map((run, i) => (
        <g key={i}>
          <path d={run.area} className="fill-primary" fillOpacity={0.1} />
          <path d={run.line} className="stroke-primary" fill="none" strokeWidth={2} strokeLinejoin="round" strokeLinecap="round" />
        </g>
      ))}
    </svg>
  );
}
