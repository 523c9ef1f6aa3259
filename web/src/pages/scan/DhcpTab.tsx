import { AlertTriangle, Server } from "lucide-react";
import { useTranslation } from "react-i18next";
import { IntroCard } from "../../components/IntroCard";
import { Card } from "../../components/ui/card";
import { EmptyState, ErrorCard } from "../../components/ui/layout";
import { useRequest } from "../../hooks/useRequest";
import { dhcpProbe } from "../../lib/commands/lan";
import { formatLease, parseDhcpOffers, type DhcpOffer } from "../../lib/lan/records";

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
  const { result: offers, error, busy, run } = useRequest<DhcpOffer[]>();
  const probe = () => run(async () => parseDhcpOffers(await dhcpProbe(4000)));

  return (
    <div className="flex flex-col gap-4">
      <IntroCard
        description={t("lanscan.dhcp.description")}
        hint={t("lanscan.dhcp.rogueHint")}
        icon={<Server />}
        label={t("lanscan.dhcp.probeButton")}
        busy={busy}
        onRun={() => void probe()}
      />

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
