import { useTranslation } from "react-i18next";
import { cn } from "../../lib/cn";
import { busyChannels, strongestSignal, type BandPlan, type Recommendation } from "../../lib/wifi/planner";
import { REC_LABEL_KEY } from "./ChannelGraph";

const REC_BADGE: Record<Recommendation, string> = {
  best: "bg-success/15 text-success",
  good: "bg-primary/15 text-primary",
  congested: "bg-warning/15 text-warning",
  avoid: "bg-destructive/15 text-destructive",
};

export function ChannelTable({ plan }: { plan: BandPlan }) {
  const { t } = useTranslation();
  if (plan.parsedAps.length === 0) return <p className="text-sm text-muted-foreground">{t("lanscan.channelTable.noAps")}</p>;
  const rows = busyChannels(plan);
  if (rows.length === 0) return <p className="text-sm text-muted-foreground">{t("lanscan.channelTable.noCongestion")}</p>;

  return (
    <div className="overflow-x-auto">
      <table className="w-full text-sm">
        <thead>
          <tr className="text-left">
            {[
              t("lanscan.channelTable.headerCh"),
              t("lanscan.channelTable.headerAps"),
              t("lanscan.channelTable.headerBestSignal"),
              t("lanscan.channelTable.headerCci"),
              t("lanscan.channelTable.headerAci"),
              t("lanscan.channelTable.headerStatus"),
            ].map((h) => (
              <th key={h} className="eyebrow px-4 py-2 font-medium">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((s) => {
            const best = strongestSignal(s);
            return (
              <tr key={s.channel} className="border-t border-border/40" data-testid="channel-row">
                <td className="px-4 py-2 font-mono font-semibold">{s.channel}</td>
                <td className="px-4 py-2 font-mono">{s.aps.length}</td>
                <td className="px-4 py-2 font-mono">{best === null ? "—" : `${best} dBm`}</td>
                <td className={cn("px-4 py-2 font-mono", s.cciAps.length > 0 && "text-destructive")}>{s.cciAps.length}</td>
                <td className={cn("px-4 py-2 font-mono", s.aciAps.length > 0 && "text-warning")}>{s.aciAps.length}</td>
                <td className="px-4 py-2">
                  <span className={cn("rounded-full px-2 py-0.5 text-xs font-medium", REC_BADGE[s.recommendation])}>
                    {t(REC_LABEL_KEY[s.recommendation])}
                  </span>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
