import { useState } from "react";
import { ClipboardList, Network, Play, Radio, Square, Wifi } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card, StatusDot } from "../../components/ui/card";
import { EmptyState, PageContainer } from "../../components/ui/layout";
import { errorText, isDesktop } from "../../lib/bridge";
import { fixBpfPermissions } from "../../lib/commands/system";
import { cn } from "../../lib/cn";
import { isWirelessInterface } from "../../lib/discovery/neighbor";
import { useDiscoveryStore } from "../../stores/discoveryStore";
import { useInterfaceStore } from "../../stores/interfaceStore";
import { NeighborCard } from "./NeighborCard";
import { PortAuditPanel } from "./PortAuditPanel";

function isMacAgent(): boolean {
  return typeof navigator !== "undefined" && /mac/i.test(navigator.userAgent);
}

function ErrorBanner() {
  const { t } = useTranslation();
  const error = useDiscoveryStore((s) => s.error)!;
  const [busy, setBusy] = useState(false);
  const [grantError, setGrantError] = useState<string | null>(null);

  const grant = async () => {
    if (!isDesktop()) return;
    setBusy(true);
    setGrantError(null);
    try {
      await fixBpfPermissions();
      void useDiscoveryStore.getState().start(useInterfaceStore.getState().selected);
    } catch (err) {
      setGrantError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card role="alert" className="flex flex-col gap-2 border-l-2 border-destructive/60 bg-destructive/5 p-4">
      <div className="text-sm font-semibold text-destructive">{t("discovery.error.title")}</div>
      <p className="break-words text-sm text-destructive">{error.message}</p>
      {error.needsPrivilege && (
        <>
          <p className="text-sm text-on-surface">{t("discovery.error.privilegeMessage")}</p>
          {isMacAgent() && (
            <div className="flex flex-col items-start gap-1">
              <Button size="sm" variant="outline" disabled={busy} onClick={() => void grant()}>
                {busy ? t("discovery.error.granting") : t("discovery.error.grantAccess")}
              </Button>
              {grantError && <p className="text-xs text-destructive">{grantError}</p>}
            </div>
          )}
        </>
      )}
    </Card>
  );
}

export default function DiscoveryPage() {
  const { t } = useTranslation();
  const s = useDiscoveryStore();
  const selected = useInterfaceStore((i) => i.selected);
  const interfaces = useInterfaceStore((i) => i.list);
  const [auditOpen, setAuditOpen] = useState(false);

  const neighbors = [...s.neighbors.entries()];
  const wirelessHint = s.listening ? s.wireless : isWirelessInterface(selected, interfaces);
  const start = () => void useDiscoveryStore.getState().start(selected);

  return (
    <PageContainer width="wide">
      <div className="flex gap-6">
        <div className="flex min-w-0 flex-1 flex-col gap-4">
          <Card className="no-print flex flex-wrap items-center justify-between gap-3 p-4">
            <div className="min-w-0">
              <div className="eyebrow">{t("discovery.captureInterfaceLabel")}</div>
              <div className={cn("truncate text-sm text-on-surface", selected && "font-mono")}>{selected ?? t("discovery.autoDetect")}</div>
            </div>
            <div className="flex items-center gap-2">
              <Button
                variant="outline"
                title={t("discovery.auditLogTitle")}
                aria-pressed={auditOpen}
                onClick={() => setAuditOpen((o) => !o)}
              >
                <ClipboardList />
                {t("discovery.auditLog")}
              </Button>
              {s.listening ? (
                <Button variant="destructive" onClick={() => void useDiscoveryStore.getState().stop()}>
                  <Square />
                  {t("discovery.stopButton")}
                </Button>
              ) : (
                <Button onClick={start}>
                  <Play />
                  {t("discovery.startButton")}
                </Button>
              )}
            </div>
          </Card>

          {s.listening && (
            <div className="flex items-center gap-2 text-sm text-on-surface" role="status">
              <StatusDot status="live" pulse />
              {s.iface ? t("discovery.listeningStatus", { iface: s.iface }) : t("discovery.listeningStatusNoIface")}
            </div>
          )}

          {s.error && <ErrorBanner />}

          {neighbors.length === 0 && !s.error && (
            <>
              <Card className="p-2">
                {s.listening ? (
                  <EmptyState
                    icon={<Radio />}
                    title={t("discovery.emptyState.listeningTitle")}
                    description={t("discovery.emptyState.listeningDescription")}
                  />
                ) : (
                  <EmptyState
                    icon={<Network />}
                    title={t("discovery.emptyState.idleTitle")}
                    description={t("discovery.emptyState.idleDescription")}
                    action={
                      <Button onClick={start}>
                        <Play />
                        {t("discovery.startButton")}
                      </Button>
                    }
                  />
                )}
              </Card>
              {wirelessHint && (
                <Card className="flex items-start gap-3 border-l-2 border-warning/60 bg-warning/5 p-4 text-sm text-on-surface" role="note">
                  <Wifi className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden="true" />
                  {t("discovery.wifiHint")}
                </Card>
              )}
              {s.listening && s.noNeighborTimeout && (
                <Card className="border-l-2 border-info/60 bg-info/5 p-4 text-sm text-on-surface" role="note">
                  {t("discovery.noNeighborHint")}
                </Card>
              )}
            </>
          )}

          {neighbors.length > 0 && (
            <div className="grid grid-cols-1 gap-4 2xl:grid-cols-2">
              {neighbors.map(([key, n]) => (
                <NeighborCard key={key} neighbor={n} />
              ))}
            </div>
          )}
        </div>
        {auditOpen && <PortAuditPanel onClose={() => setAuditOpen(false)} />}
      </div>
    </PageContainer>
  );
}
