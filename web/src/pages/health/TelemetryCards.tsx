import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Badge, Card } from "../../components/ui/card";
import { DASH } from "../../lib/health/format";
import { countOf } from "../../lib/plural";
import type { HealthReport } from "../../lib/health/types";

function TelemetryCard({ id, title, badge, children }: { id: string; title: string; badge: ReactNode; children: ReactNode }) {
  return (
    <Card data-card={id} className="flex min-w-0 flex-col gap-3 p-4">
      <div className="flex items-start justify-between gap-2">
        <span className="text-sm font-semibold text-text-heading">{title}</span>
        <span className="shrink-0 whitespace-nowrap">{badge}</span>
      </div>
      <div className="flex flex-col gap-1.5 font-mono text-xs">{children}</div>
    </Card>
  );
}

function Row({ label, value, title }: { label: string; value: string; title?: string }) {
  return (
    <div className="flex justify-between gap-3" title={title}>
      <span className="shrink-0 font-sans text-muted-foreground">{label}</span>
      <span className="min-w-0 truncate text-right text-on-surface" title={value}>{value}</span>
    </div>
  );
}

/** The signal text: a percentage when estimated or known, else dBm with the noise floor. */
export function signalText(r: HealthReport): string {
  if (r.wifiRssiEstimated || r.wifiSignalPct != null) {
    if (r.wifiSignalPct != null) return `${r.wifiSignalPct}%`;
    return r.wifiRssi != null ? `~${r.wifiRssi} dBm (est.)` : DASH;
  }
  const signal = r.wifiRssi != null ? `${r.wifiRssi} dBm` : DASH;
  return r.wifiNoise != null ? `${signal} / ${r.wifiNoise} dBm` : signal;
}

export function TelemetryCards({ report: r, fallbackInterface }: { report: HealthReport; fallbackInterface: string }) {
  const { t } = useTranslation();
  const count = (v: number | null) => String(v ?? 0);
  const ms1 = (v: number | null) => (v != null ? `${v.toFixed(1)} ms` : DASH);
  const pmtuKnown = r.pmtu != null && r.pmtu !== 0;
  const pmtuDescription =
    r.pmtu == null
      ? t("health.pmtuCard.descriptionFiltered")
      : r.pmtu < 1500
        ? t("health.pmtuCard.descriptionBelow1500")
        : t("health.pmtuCard.descriptionFull");
  const drops = r.inputErrors ?? 0;

  return (
    <section className="flex flex-col gap-3">
      <h2 className="eyebrow">{t("health.telemetry.sectionHeading")}</h2>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
        <TelemetryCard
          id="wifi"
          title={t("health.wifiCard.title")}
          badge={r.wifiSsid ? <Badge variant="secondary">{r.wifiPhy || "802.11"}</Badge> : null}
        >
          {r.wifiSsid ? (
            <>
              <Row label="SSID" value={r.wifiSsid} />
              <Row
                label={r.wifiNoise != null ? t("health.wifiCard.signalNoise") : t("health.wifiCard.signal")}
                value={signalText(r)}
              />
              <Row label="Channel" value={r.wifiChannel ?? DASH} />
              <Row label="Tx Rate" value={r.wifiRate != null ? `${r.wifiRate} Mbps` : DASH} />
            </>
          ) : (
            <p className="font-sans italic text-muted-foreground">{t("health.wifiCard.noProfile")}</p>
          )}
        </TelemetryCard>
        <TelemetryCard
          id="port"
          title={t("health.portCard.title")}
          badge={<Badge variant="secondary">{(r.linkStatus || "Active").toUpperCase()}</Badge>}
        >
          <Row label="Interface" value={r.interface || fallbackInterface} />
          <Row label={t("health.portCard.mediaSpeed")} value={r.linkSpeed || "Auto"} />
          <Row label={t("health.portCard.duplexMode")} value={r.linkDuplex || "Full"} />
        </TelemetryCard>
        <TelemetryCard
          id="drops"
          title={t("health.packetDropsCard.title")}
          badge={<Badge variant={drops > 0 ? "warning" : "secondary"}>{countOf(drops, "Err", "Errs")}</Badge>}
        >
          <Row label="Input Errors" value={count(r.inputErrors)} />
          <Row label="Output Errors" value={count(r.outputErrors)} />
          <Row label="Collisions" value={count(r.collisions)} />
        </TelemetryCard>
        <TelemetryCard
          id="pmtu"
          title={t("health.pmtuCard.title")}
          badge={<Badge variant="info">{t("health.pmtuCard.dfSetBadge")}</Badge>}
        >
          <span className="text-muted-foreground">{`Path MTU (to ${r.publicAnchor || "internet"})`}</span>
          <span className="kpi text-xl text-on-surface">{pmtuKnown ? `${r.pmtu} B` : t("health.pmtuCard.notMeasured")}</span>
          <p className="font-sans text-[0.6875rem] text-on-surface-variant">{pmtuDescription}</p>
        </TelemetryCard>
        <TelemetryCard id="http" title={t("health.httpCard.title")} badge={<Badge variant="secondary">HTTP/1.1</Badge>}>
          <Row label={t("health.httpCard.dnsCached")} value={ms1(r.httpDnsMs)} title={t("health.httpCard.dnsCachedTooltip")} />
          <Row label="TCP Connect" value={ms1(r.httpConnectMs)} />
          <Row label="TLS Handshake" value={ms1(r.httpTlsMs)} />
          <div className="mt-1 flex items-baseline justify-between">
            <span className="text-muted-foreground">TTFB</span>
            <span className="kpi text-xl text-on-surface">{r.httpTtfbMs != null ? `${r.httpTtfbMs.toFixed(0)} ms` : DASH}</span>
          </div>
        </TelemetryCard>
      </div>
    </section>
  );
}
