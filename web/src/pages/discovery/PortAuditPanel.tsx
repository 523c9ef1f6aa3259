import { useEffect } from "react";
import { ClipboardList, Download, Trash2, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card } from "../../components/ui/card";
import { EmptyState } from "../../components/ui/layout";
import { AUDIT_CSV_TYPE, auditCsv, auditFileName } from "../../lib/discovery/audit";
import { saveTextFile } from "../../lib/export";
import { useDiscoveryStore } from "../../stores/discoveryStore";

/** The port audit log beside the neighbour cards: newest first, CSV export, removal. */
export function PortAuditPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const list = useDiscoveryStore((s) => s.loggedPorts);

  useEffect(() => {
    useDiscoveryStore.getState().loadLoggedPorts();
  }, []);

  const exportCsv = async () => {
    try {
      await saveTextFile(auditFileName(), auditCsv(list), AUDIT_CSV_TYPE);
    } catch (err) {
      console.error("CSV export failed", err);
    }
  };

  return (
    <aside className="no-print flex w-[320px] shrink-0 flex-col gap-3" aria-label={t("discovery.portLogger.title")}>
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-text-heading">{t("discovery.portLogger.title")}</h3>
        <button
          type="button"
          onClick={onClose}
          title={t("discovery.portLogger.close")}
          aria-label={t("discovery.portLogger.close")}
          className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-surface-container-high"
        >
          <X className="size-4" />
        </button>
      </div>
      <div className="flex gap-2">
        <Button size="sm" variant="outline" disabled={list.length === 0} onClick={() => void exportCsv()}>
          <Download />
          {t("discovery.portLogger.exportCsv")}
        </Button>
        <Button
          size="sm"
          variant="destructive"
          disabled={list.length === 0}
          title={t("discovery.portLogger.clearTitle")}
          onClick={() => useDiscoveryStore.getState().clearLoggedPorts()}
        >
          <Trash2 />
          {t("discovery.portLogger.clearAll")}
        </Button>
      </div>
      {list.length === 0 ? (
        <Card className="p-1">
          <EmptyState
            icon={<ClipboardList />}
            title={t("discovery.portLogger.noLoggedTitle")}
            description={t("discovery.portLogger.noLoggedDescription")}
            className="py-10"
          />
        </Card>
      ) : (
        <ul className="flex flex-col gap-2">
          {list.map((e) => (
            <li key={e.id}>
              <Card className="flex flex-col gap-1 p-3 text-xs" data-testid="logged-port">
                <div className="flex items-start justify-between gap-2">
                  <div className="min-w-0">
                    <div className="break-words text-sm font-semibold text-on-surface">{e.location}</div>
                    <div className="truncate text-on-surface-variant">{e.deviceId ?? t("discovery.portLogger.unknownSwitch")}</div>
                  </div>
                  <button
                    type="button"
                    title={t("discovery.portLogger.removeTitle")}
                    aria-label={t("discovery.portLogger.removeTitle")}
                    onClick={() => useDiscoveryStore.getState().deleteLoggedPort(e.id)}
                    className="inline-flex size-7 shrink-0 items-center justify-center rounded-md text-muted-foreground hover:bg-destructive/10 hover:text-destructive"
                  >
                    <Trash2 className="size-3.5" />
                  </button>
                </div>
                <div className="flex flex-wrap gap-x-3 font-mono text-on-surface-variant">
                  <span>
                    {t("discovery.portLogger.portLabel")} {e.portId ?? "—"}
                  </span>
                  {e.vlan !== null && (
                    <span>
                      {t("discovery.portLogger.vlanLabel")} {e.vlan}
                    </span>
                  )}
                </div>
                <div className="flex flex-wrap gap-x-3 font-mono text-on-surface-variant">
                  <span>
                    {t("discovery.portLogger.ipLabel")} {e.mgmtAddress ?? "—"}
                  </span>
                  <span>
                    {t("discovery.portLogger.macLabel")} {e.sourceMac.slice(0, 8)}…
                  </span>
                </div>
                <div className="text-muted-foreground">
                  {new Date(e.timestamp).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}
                </div>
              </Card>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
