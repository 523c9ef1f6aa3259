import type { ReactNode } from "react";
import { Activity, Globe, Network, Router, Server } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Card, StatusDot, type DotStatus } from "../../components/ui/card";
import { cn } from "../../lib/cn";
import { DEFAULT_PUBLIC_ANCHOR, latencyTone } from "../../lib/health/engine";
import { DASH, isWireless } from "../../lib/health/format";
import type { HealthReport } from "../../lib/health/types";

type Status = "good" | "warn" | "bad" | "neutral";

const DOT: Record<Status, DotStatus> = { good: "success", warn: "warning", bad: "error", neutral: "idle" };
const VALUE: Record<Status, string> = {
  good: "text-success",
  warn: "text-warning",
  bad: "text-destructive",
  neutral: "text-on-surface",
};

interface StatCardProps {
  id: string;
  icon: ReactNode;
  status: Status;
  caption: ReactNode;
  value: string;
  mono?: boolean;
  small?: string;
  detail?: string;
  action?: { label: string; onClick: () => void };
  hint?: string;
}

function StatCard({ id, icon, status, caption, value, mono, small, detail, action, hint }: StatCardProps) {
  return (
    <Card data-card={id} data-status={status} className="flex min-w-0 flex-col gap-2 p-4">
      <div className="flex items-center justify-between">
        <span className="flex size-9 items-center justify-center rounded-xl bg-primary-fixed text-accent-foreground [&_svg]:size-[1.1rem]">
          {icon}
        </span>
        <StatusDot status={DOT[status]} />
      </div>
      <div className="eyebrow truncate">{caption}</div>
      <div className={cn("truncate text-xl kpi", VALUE[status], mono && "font-mono text-lg")}>{value}</div>
      {small && <div className="text-xs text-on-surface-variant">{small}</div>}
      {detail && <div className="truncate font-mono text-xs text-muted-foreground">{detail}</div>}
      {action && (
        <button type="button" onClick={action.onClick} className="self-start text-xs font-medium text-primary hover:underline">
          {action.label}
        </button>
      )}
      {hint && <div className="text-[0.6875rem] text-muted-foreground">{hint}</div>}
    </Card>
  );
}

export interface StatCardsProps {
  report: HealthReport;
  onTrace: (target: string) => void;
  onGoTo: (route: string) => void;
  onFindSwitchPort: () => void;
}

export function StatCards({ report: r, onTrace, onGoTo, onFindSwitchPort }: StatCardsProps) {
  const { t } = useTranslation();
  const tone = latencyTone(r.latencyMs, r.online);
  const wireless = isWireless(r);
  const ms = (v: number) => `${v.toFixed(0)} ms`;
  return (
    <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-5">
      <StatCard
        id="connectivity"
        icon={<Globe />}
        status={r.online ? "good" : "bad"}
        caption={t("health.statCard.connectivity")}
        value={r.online ? t("health.statCard.online") : t("health.statCard.offline")}
        small={r.publicAnchorFamily === "ipv6" ? t("health.statCard.viaIpv6") : undefined}
        action={
          r.online
            ? undefined
            : { label: t("health.statCard.tracePath"), onClick: () => onTrace(r.gateway || DEFAULT_PUBLIC_ANCHOR) }
        }
      />
      <StatCard
        id="latency"
        icon={<Activity />}
        status={tone}
        caption={t("health.statCard.internetLatency")}
        value={r.latencyMs != null ? ms(r.latencyMs) : DASH}
        action={
          tone === "good"
            ? undefined
            : { label: t("health.statCard.tracePath"), onClick: () => onTrace(r.publicAnchor || DEFAULT_PUBLIC_ANCHOR) }
        }
      />
      <StatCard
        id="dns"
        icon={<Server />}
        status={r.dnsOk ? "good" : "bad"}
        caption={t("health.statCard.dnsResolution")}
        value={
          r.dnsOk
            ? t("health.statCard.dnsOk") + (r.dnsMs != null ? ` · ${ms(r.dnsMs)}` : "")
            : t("health.statCard.dnsFailing")
        }
      />
      <StatCard
        id="gateway"
        icon={<Router />}
        status={r.gateway ? "good" : "neutral"}
        caption={
          <>
            {t("health.statCard.gateway")}
            {r.gatewayLatencyMs != null && <span className="normal-case">{` · ${ms(r.gatewayLatencyMs)}`}</span>}
          </>
        }
        value={r.gateway || DASH}
        mono
        detail={r.gatewayMac ? `MAC: ${r.gatewayMac}` : undefined}
        action={
          wireless
            ? { label: t("health.statCard.openSwitchDiscovery"), onClick: () => onGoTo("/discovery") }
            : { label: t("health.statCard.findSwitchPort"), onClick: onFindSwitchPort }
        }
        hint={wireless ? t("health.statCard.wirelessHint") : t("health.statCard.wiredHint")}
      />
      <StatCard
        id="local"
        icon={<Network />}
        status={r.localIp ? "good" : "neutral"}
        caption={
          r.interface ? (
            <>
              {`${t("health.portCard.interface")} · `}
              <span className="normal-case">{r.interface}</span>
            </>
          ) : (
            t("health.statCard.localNetwork")
          )
        }
        value={r.localIp || DASH}
        mono
        detail={r.mac ? `MAC: ${r.mac}` : undefined}
      />
    </div>
  );
}
