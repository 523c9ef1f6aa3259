import { useEffect } from "react";
import { History, Trash2, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Card } from "../../components/ui/card";
import { EmptyState } from "../../components/ui/layout";
import { useMtrStore } from "../../stores/mtrStore";

/** The saved traces, newest first; a click shows one, the bin deletes it at once. */
export function HistoryPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const list = useMtrStore((s) => s.historyList);

  useEffect(() => {
    useMtrStore.getState().loadHistory();
  }, []);

  return (
    <aside className="no-print flex w-[320px] shrink-0 flex-col gap-3" aria-label={t("mtr.history.title")}>
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-text-heading">{t("mtr.history.title")}</h3>
        <button
          type="button"
          onClick={onClose}
          title={t("mtr.history.close")}
          aria-label={t("mtr.history.close")}
          className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-surface-container-high"
        >
          <X className="size-4" />
        </button>
      </div>
      {list.length === 0 ? (
        <Card className="p-1">
          <EmptyState icon={<History />} title={t("mtr.history.noSavedTitle")} description={t("mtr.history.noSavedHint")} className="py-10" />
        </Card>
      ) : (
        <ul className="flex flex-col gap-2">
          {list.map((trace) => (
            <li key={trace.id}>
              <Card
                role="button"
                tabIndex={0}
                className="cursor-pointer p-3 transition-colors hover:bg-surface-container-low"
                onClick={() => useMtrStore.getState().loadHistoryItem(trace.id)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === " ") useMtrStore.getState().loadHistoryItem(trace.id);
                }}
              >
                <div className="flex items-start justify-between gap-2">
                  <div className="min-w-0">
                    <div className="truncate text-sm font-semibold text-on-surface">{trace.name}</div>
                    <div className="truncate font-mono text-xs text-on-surface-variant">{trace.target}</div>
                  </div>
                  <button
                    type="button"
                    title={t("mtr.history.deleteTitle")}
                    aria-label={t("mtr.history.deleteTitle")}
                    onClick={(e) => {
                      e.stopPropagation();
                      useMtrStore.getState().deleteHistoryItem(trace.id);
                    }}
                    className="inline-flex size-7 shrink-0 items-center justify-center rounded-md text-muted-foreground hover:bg-destructive/10 hover:text-destructive"
                  >
                    <Trash2 className="size-3.5" />
                  </button>
                </div>
                <div className="mt-2 flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
                  <span>
                    {t("mtr.history.ipLabel")} <span className="font-mono">{trace.targetIp ?? "—"}</span>
                  </span>
                  <Badge variant="secondary">{trace.protocol.toUpperCase()}</Badge>
                  <span>{t("mtr.history.roundsCount", { count: trace.round })}</span>
                </div>
                <div className="mt-1 text-xs text-muted-foreground">{new Date(trace.timestamp).toLocaleString()}</div>
              </Card>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
