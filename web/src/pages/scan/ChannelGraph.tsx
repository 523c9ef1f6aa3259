import { useTranslation } from "react-i18next";
import { cn } from "../../lib/cn";
import { centreFrequency, graphLayout, GRAPH_PLOT_HEIGHT, type Band, type BandPlan, type Recommendation } from "../../lib/wifi/planner";

export const REC_FILL: Record<Recommendation, string> = {
  best: "fill-success",
  good: "fill-primary",
  congested: "fill-warning",
  avoid: "fill-destructive",
};

const REC_BG: Record<Recommendation, string> = {
  best: "bg-success",
  good: "bg-primary",
  congested: "bg-warning",
  avoid: "bg-destructive",
};

export const REC_LABEL_KEY: Record<Recommendation, string> = {
  best: "lanscan.channelTable.recBest",
  good: "lanscan.channelTable.recGood",
  congested: "lanscan.channelTable.recCongested",
  avoid: "lanscan.channelTable.recAvoid",
};

/** One bar per shown channel: height by the strongest AP on it, colour by its grade. */
export function ChannelGraph({ band, plan }: { band: Band; plan: BandPlan }) {
  const { t } = useTranslation();
  const g = graphLayout(plan);
  const base = GRAPH_PLOT_HEIGHT;

  return (
    <div className="flex flex-col gap-3">
      <div className="overflow-x-auto">
        <svg
          role="img"
          aria-label={t("lanscan.channelGraph.ariaLabel", { band })}
          width={g.width}
          height={g.height}
          viewBox={`0 0 ${g.width} ${g.height}`}
        >
          {g.bars.map((b) => {
            const fill = b.occupied ? REC_FILL[b.score.recommendation] : "fill-muted-foreground";
            return (
              <g key={b.score.channel} data-channel={b.score.channel}>
                {b.best && (
                  <rect
                    x={b.x - 2}
                    y={b.y - 2}
                    width={b.width + 4}
                    height={b.height + 4}
                    rx={4}
                    fill="none"
                    className="stroke-success"
                    strokeWidth={2}
                    opacity={0.7}
                  />
                )}
                <rect x={b.x} y={b.y} width={b.width} height={b.height} rx={3} className={fill} opacity={b.occupied ? 0.9 : 0.35} />
                {b.occupied && (
                  <text x={b.x + b.width / 2} y={b.y - 4} textAnchor="middle" fontSize={9} className={cn("font-mono", fill)}>
                    {b.score.aps.length}
                  </text>
                )}
                <text
                  x={b.x + b.width / 2}
                  y={136}
                  textAnchor="middle"
                  fontSize={9}
                  fontWeight={b.best ? 600 : undefined}
                  className={cn("font-mono", b.best ? "fill-success" : "fill-muted-foreground")}
                >
                  {b.score.channel}
                </text>
              </g>
            );
          })}
          <line x1={20} x2={g.width - 20} y1={base} y2={base} className="stroke-on-surface" opacity={0.3} />
        </svg>
      </div>
      <div className="flex flex-wrap items-center gap-x-4 gap-y-1 text-xs text-on-surface-variant">
        {(Object.keys(REC_LABEL_KEY) as Recommendation[]).map((r) => (
          <span key={r} className="inline-flex items-center gap-1.5">
            <span className={cn("size-2.5 rounded-sm opacity-90", REC_BG[r])} />
            {t(REC_LABEL_KEY[r])}
          </span>
        ))}
        <span className="inline-flex items-center gap-1.5">
          <span className="size-2.5 rounded-sm bg-muted-foreground opacity-35" />
          {t("lanscan.channelGraph.legendUnused")}
        </span>
      </div>
      {plan.bestChannel !== null && (
        <p className="text-sm text-on-surface" data-testid="recommended">
          {t("lanscan.channelGraph.recommendedChannelPrefix")}{" "}
          <strong className="font-semibold text-success">{plan.bestChannel}</strong>{" "}
          {t("lanscan.channelGraph.freqSuffix", { freq: centreFrequency(band, plan.bestChannel) })}
        </p>
      )}
    </div>
  );
}
