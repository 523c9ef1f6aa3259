/** Geometry of the destination-latency chart: scale, points, line runs, loss bars and grid. */
import type { RoundPoint } from "./types";

export const CHART_HEIGHT = 220;
export const CHART_MARGIN = { left: 46, right: 14, top: 14, bottom: 24 } as const;

/** A round ceiling at or above v: 1, 2, 5 or 10 times a power of ten; 10 for nothing to show. */
export function niceCeiling(v: number): number {
  if (!(v > 0) || !Number.isFinite(v)) return 10;
  const p = 10 ** Math.floor(Math.log10(v));
  const m = v / p;
  const step = m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10;
  return p * step;
}

const one = (v: number) => Math.round(v * 10) / 10;

const GRID_FRACTIONS = [0, 0.25, 0.5, 0.75, 1];

/**
 * The tick values written with the fewest decimals (whole numbers when they do) that keep every
 * label different, so a sub-millisecond scale never reads 0, 0, 1, 1, 1.
 */
export function tickLabels(values: readonly number[]): string[] {
  for (let decimals = 0; decimals < 6; decimals++) {
    const labels = values.map((v) => String(decimals === 0 ? Math.round(v) : Number(v.toFixed(decimals))));
    if (new Set(labels).size === labels.length) return labels;
  }
  return values.map((v) => String(Number(v.toFixed(6))));
}

export interface ChartPoint {
  x: number;
  y: number | null;
  loss: number;
}

export interface LossBar {
  x: number;
  width: number;
  opacity: number;
}

export interface GridLine {
  y: number;
  label: string;
}

export interface ChartGeometry {
  width: number;
  height: number;
  ceiling: number;
  plot: { left: number; top: number; width: number; height: number; bottom: number };
  points: ChartPoint[];
  /** Each maximal run of points with a value: the line's and the area's paths. */
  runs: Array<{ line: string; area: string }>;
  bars: LossBar[];
  grid: GridLine[];
}

export function chartGeometry(points: readonly RoundPoint[], width: number): ChartGeometry {
  const { left, right, top, bottom } = CHART_MARGIN;
  const plotWidth = Math.max(0, width - left - right);
  const plotHeight = CHART_HEIGHT - top - bottom;
  const base = top + plotHeight;
  const values = points.map((p) => p.dest).filter((d): d is number => d !== null && Number.isFinite(d));
  const ceiling = niceCeiling(values.length ? Math.max(...values) : 0);
  const n = points.length;

  const placed: ChartPoint[] = points.map((p, i) => ({
    x: one(n <= 1 ? left + plotWidth / 2 : left + (i / (n - 1)) * plotWidth),
    y: p.dest === null || !Number.isFinite(p.dest) ? null : one(top + plotHeight - (p.dest / ceiling) * plotHeight),
    loss: p.loss,
  }));

  const runs: ChartGeometry["runs"] = [];
  let run: ChartPoint[] = [];
  const flush = () => {
    if (run.length) {
      const line = run.map((p, i) => `${i === 0 ? "M" : "L"}${p.x},${p.y}`).join(" ");
      const area = `${line} L${run[run.length - 1].x},${one(base)} L${run[0].x},${one(base)} Z`;
      runs.push({ line, area });
    }
    run = [];
  };
  for (const p of placed) {
    if (p.y === null) flush();
    else run.push(p);
  }
  flush();

  const barWidth = n > 1 ? Math.max(2, plotWidth / n - 1) : 6;
  const bars = placed
    .filter((p) => p.loss > 0.01)
    .map((p) => ({ x: one(p.x - barWidth / 2), width: one(barWidth), opacity: 0.06 + (p.loss / 100) * 0.22 }));

  const labels = tickLabels(GRID_FRACTIONS.map((f) => ceiling * f));
  const grid = GRID_FRACTIONS.map((f, i) => ({ y: one(top + plotHeight - f * plotHeight), label: labels[i] }));

  return {
    width,
    height: CHART_HEIGHT,
    ceiling,
    plot: { left, top, width: plotWidth, height: plotHeight, bottom: base },
    points: placed,
    runs,
    bars,
    grid,
  };
}
