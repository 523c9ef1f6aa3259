import type { ReactNode } from "react";
import { Cast, Radio, Search } from "lucide-react";
import { useTranslation } from "react-i18next";
import { IntroCard } from "../../components/IntroCard";
import { Badge, Card } from "../../components/ui/card";
import { EmptyState, ErrorCard } from "../../components/ui/layout";
import { useRequest } from "../../hooks/useRequest";
import { lanDiscover } from "../../lib/commands/lan";
import { parseLanRecords, type LanRecord } from "../../lib/lan/records";

function SourceCard({ icon, title, records, empty }: { icon: ReactNode; title: string; records: LanRecord[]; empty: string }) {
  return (
    <Card className="flex flex-col gap-3 p-5" aria-label={title} role="region">
      <div className="flex items-center gap-2 text-sm font-semibold text-text-heading [&_svg]:size-4">
        {icon}
        {title}
        <Badge variant="secondary">{records.length}</Badge>
      </div>
      {records.length === 0 ? (
        <p className="text-sm text-muted-foreground">{empty}</p>
      ) : (
        <ul className="flex flex-col divide-y divide-border/40">
          {records.map((r, i) => (
            <li key={i} className="flex flex-col gap-0.5 py-2">
              <span className="break-all font-mono text-sm text-on-surface">{r.name}</span>
              {r.address && <span className="break-all font-mono text-xs text-on-surface-variant">{r.address}</span>}
              {r.details && <span className="break-all text-xs text-muted-foreground">{r.details}</span>}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export function DiscoverTab() {
  const { t } = useTranslation();
  const { result: records, error, busy, run } = useRequest<LanRecord[]>();
  const discover = () => run(async () => parseLanRecords(await lanDiscover(4000)));

  return (
    <div className="flex flex-col gap-4">
      <IntroCard
        description={t("lanscan.mdnsSsdp.description")}
        hint={t("lanscan.mdnsSsdp.devicesHint")}
        icon={<Search />}
        label={t("lanscan.mdnsSsdp.discoverButton")}
        busy={busy}
        onRun={() => void discover()}
      />

      {error ? (
        <ErrorCard message={error} />
      ) : records === null ? (
        <Card className="p-2">
          <EmptyState icon={<Search />} title={t("lanscan.mdnsSsdp.idleTitle")} description={t("lanscan.mdnsSsdp.idleDescription")} />
        </Card>
      ) : (
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          <SourceCard
            icon={<Cast />}
            title={t("lanscan.mdnsSsdp.mdnsTitle")}
            records={records.filter((r) => r.source === "mDNS")}
            empty={t("lanscan.mdnsSsdp.mdnsEmpty")}
          />
          <SourceCard
            icon={<Radio />}
            title={t("lanscan.mdnsSsdp.ssdpTitle")}
            records={records.filter((r) => r.source === "SSDP")}
            empty={t("lanscan.mdnsSsdp.ssdpEmpty")}
          />
        </div>
      )}
    </div>
  );
}
