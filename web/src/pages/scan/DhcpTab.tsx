import { useState } from "react";
import { AlertTriangle, Server } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card } from "../../components/ui/card";
import { EmptyState, ErrorCard } from "../../components/ui/layout";
import { errorText, invoke } from "../../lib/bridge";
import { formatLease, parseDhcpOffers, type DhcpOffer } from "../../lib/lan/records";
import { useMounted } from "./useMounted";

function Tile({ label, value }: { label: string; value: string | null }) {
  return (
    <div className="min-w-0 rounded-xl bg-surface-container-low px-3 py-2.5">
      <div className="eyebrow">{label}</div>
      <div className="break-words font-mono text-sm text-on-surface">{value || "—"}</div>
    </div>
  );
}

export function DhcpTab() {
  const { t } = useTranslation();
  const mounted = useMounted();
  const [offers, setOffers] = useState<DhcpOffer[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const probe = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invoke("dhcp_probe", { timeoutMs: 4000 });
      if (mounted.current) setOffers(parseDhcpOffers(answer));
    } catch (err) {
      if (!mounted.current) return;
      setError(errorText(err));
      setOffers(null);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-wrap items-center justify-between gap-4 p-5">
        <div className="flex max-w-2xl flex-col gap-1 text-sm">
          <p className="text-on-surface">{t("lanscan.dhcp.description")}</p>
          <p className="text-on-surface-variant">{t("lanscan.dhcp.rogueHint")}</p>
        </div>
        <Button loading={busy} onClick={() => void probe()}>
          {!busy && <Server />}
          {t("lanscan.dhcp.probeButton")}
        </Button>
      </Card>

      {error ? (
        <ErrorCard message={error} />
      ) : offers === null ? (
        <Card className="p-2">
          <EmptyState icon={<Server />} title={t("lanscan.dhcp.idleTitle")} description={t("lanscan.dhcp.idleDescription")} />
        </Card>
      ) : offers.length === 0 ? (
        <Card className="p-2">
          <EmptyState icon={<Server />} title={t("lanscan.dhcp.noOffersTitle")} description={t("lanscan.dhcp.noOffersDescription")} />
        </Card>
      ) : (
        <>
          {offers.length > 1 && (
            <Card role="alert" className="flex items-start gap-3 border-l-2 border-warning/60 bg-warning/5 p-4 text-sm text-on-surface">
              <AlertTriangle className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden="true" />
              {t("lanscan.dhcp.rogueWarning", { count: offers.length })}
            </Card>
          )}
          <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
            {offers.map((o, i) => (
              <Card key={`${o.serverIp}-${i}`} className="flex flex-col gap-3 p-5" data-testid="dhcp-offer">
                <div>
                  <div className="eyebrow">{t("lanscan.dhcp.serverLabel")}</div>
                  <div className="break-all font-mono text-lg font-semibold text-text-heading">{o.serverIp}</div>
                </div>
                <div className="grid grid-cols-2 gap-2 sm:grid-cols-3">
                  <Tile label={t("lanscan.dhcp.offeredIp")} value={o.offeredIp} />
                  <Tile label={t("lanscan.dhcp.subnetMask")} value={o.subnet} />
                  <Tile label={t("lanscan.dhcp.router")} value={o.router} />
                  <Tile label={t("lanscan.dhcp.dns")} value={o.dns.join(", ")} />
                  <Tile label={t("lanscan.dhcp.lease")} value={formatLease(o.leaseSecs)} />
                </div>
              </Card>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
