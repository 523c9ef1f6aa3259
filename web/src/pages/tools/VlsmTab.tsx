import { useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge, CopyButton, EmptyState, Field, Input, Textarea } from "../../components/ui";
import { formatCount } from "../../lib/iptools/address";
import { aggregateCidrs, ipInSubnet, parseHostCounts, planVlsm, splitList } from "../../lib/iptools/vlsm";
import { ErrorBox, messageOf, ToolCard } from "./parts";

/** Runs a computation; its error becomes text (or the fallback when it has no message). */
function attempt<T>(fn: () => T, fallback: string): { value?: T; error?: string } {
  try {
    return { value: fn() };
  } catch (err) {
    return { error: messageOf(err, fallback) };
  }
}

function VlsmCard() {
  const { t } = useTranslation();
  const id = useId();
  const [base, setBase] = useState("192.168.1.0/24");
  const [hosts, setHosts] = useState("50, 20, 10, 2");

  const outcome = useMemo(() => {
    if (base.trim() === "" || hosts.trim() === "") return null;
    return attempt(() => {
      const requests = parseHostCounts(hosts);
      return requests.length === 0 ? null : planVlsm(base, requests);
    }, t("tools.vlsm.allocationFailed"));
  }, [base, hosts, t]);
  const plan = outcome?.value;

  return (
    <ToolCard title={t("tools.vlsm.vlsmTitle")} description={t("tools.vlsm.vlsmDescription")}>
      <div className="grid gap-4 md:grid-cols-2">
        <Field label={t("tools.vlsm.baseNetworkLabel")} htmlFor={`${id}-base`}>
          <Input id={`${id}-base`} mono value={base} placeholder="10.0.0.0/22" onChange={(e) => setBase(e.target.value)} />
        </Field>
        <Field label={t("tools.vlsm.hostsLabel")} htmlFor={`${id}-hosts`}>
          <Input id={`${id}-hosts`} mono value={hosts} placeholder="50, 20, 10, 2" onChange={(e) => setHosts(e.target.value)} />
        </Field>
      </div>
      {outcome?.error && <ErrorBox message={outcome.error} />}
      {plan && (
        <>
          <div className="flex flex-wrap gap-1.5">
            <Badge variant="success">{t("tools.vlsm.subnetsAllocated", { count: plan.allocations.length })}</Badge>
            <Badge variant="secondary">
              {t("tools.vlsm.addressesUsed", {
                pct: Math.round((plan.usedAddresses / plan.totalAddresses) * 100),
                total: formatCount(plan.totalAddresses),
              })}
            </Badge>
          </div>
          <div className="overflow-x-auto rounded-xl ring-1 ring-border/60">
            <table className="w-full text-sm">
              <thead className="bg-surface-container-low text-left">
                <tr className="eyebrow">
                  <th className="px-3 py-2 font-medium">{t("tools.vlsm.colSubnet")}</th>
                  <th className="px-3 py-2 font-medium">{t("tools.vlsm.colNetworkCidr")}</th>
                  <th className="px-3 py-2 font-medium">{t("tools.vlsm.colRange")}</th>
                  <th className="px-3 py-2 text-right font-medium">{t("tools.vlsm.colHosts")}</th>
                  <th className="px-3 py-2 font-medium">{t("tools.vlsm.colBroadcast")}</th>
                </tr>
              </thead>
              <tbody>
                {plan.allocations.map((a) => {
                  const cidr = `${a.subnet.network}/${a.prefix}`;
                  return (
                    <tr key={a.label} className="border-t border-border/40" data-testid="vlsm-row">
                      <td className="px-3 py-1.5">
                        {a.label} <span className="text-muted-foreground">({a.hostsRequested})</span>
                      </td>
                      <td className="px-3 py-1.5 font-mono">
                        <span className="inline-flex items-center gap-1">
                          {cidr}
                          <CopyButton value={cidr} />
                        </span>
                      </td>
                      <td className="px-3 py-1.5 font-mono text-on-surface-variant">
                        {a.subnet.firstHost} – {a.subnet.lastHost}
                      </td>
                      <td className="px-3 py-1.5 text-right font-mono tnum">{formatCount(a.subnet.usableHosts)}</td>
                      <td className="px-3 py-1.5 font-mono text-on-surface-variant">{a.subnet.broadcast}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
          {plan.leftover.length > 0 && (
            <div className="flex flex-col gap-2">
              <div className="eyebrow">{t("tools.vlsm.leftoverTitle")}</div>
              <div className="flex flex-wrap gap-1.5">
                {plan.leftover.map((b) => (
                  <Badge key={b.cidr} variant="outline" className="font-mono">
                    {b.cidr} · {b.addresses}
                  </Badge>
                ))}
              </div>
            </div>
          )}
        </>
      )}
    </ToolCard>
  );
}

const DEFAULT_AGGREGATE = "192.168.0.0/24\n192.168.1.0/24\n192.168.2.0/24\n192.168.3.0/24";

function AggregateCard() {
  const { t } = useTranslation();
  const [text, setText] = useState(DEFAULT_AGGREGATE);
  const outcome = useMemo(() => {
    const entries = splitList(text);
    if (entries.length === 0) return null;
    return attempt(() => aggregateCidrs(entries), t("tools.vlsm.aggregationFailed"));
  }, [text, t]);

  return (
    <ToolCard title={t("tools.vlsm.aggregateTitle")} description={t("tools.vlsm.aggregateDescription")}>
      <Textarea
        mono
        rows={5}
        value={text}
        placeholder={t("tools.vlsm.aggregatePlaceholder")}
        aria-label={t("tools.vlsm.aggregateTitle")}
        onChange={(e) => setText(e.target.value)}
      />
      {outcome?.error && <ErrorBox message={outcome.error} />}
      {outcome?.value && (
        <div className="flex flex-col gap-2">
          <Badge variant="success" className="self-start">
            {t("tools.vlsm.aggregated", { count: outcome.value.length })}
          </Badge>
          <div className="flex flex-col">
            {outcome.value.map((cidr) => (
              <div key={cidr} data-testid="aggregate-row" className="flex items-center justify-between border-b border-border/40 py-1 font-mono text-sm last:border-b-0">
                {cidr}
                <CopyButton value={cidr} />
              </div>
            ))}
          </div>
        </div>
      )}
    </ToolCard>
  );
}

function ContainmentCard() {
  const { t } = useTranslation();
  const id = useId();
  const [ip, setIp] = useState("192.168.1.42");
  const [network, setNetwork] = useState("192.168.1.0/24");
  const blank = ip.trim() === "" || network.trim() === "";
  const outcome = useMemo(
    () => (blank ? null : attempt(() => ipInSubnet(ip, network), t("tools.vlsm.checkFailed"))),
    [blank, ip, network, t],
  );
  const result = outcome?.value;

  return (
    <ToolCard title={t("tools.vlsm.containmentTitle")} description={t("tools.vlsm.containmentDescription")}>
      <div className="grid gap-4 sm:grid-cols-2">
        <Field label={t("tools.vlsm.ipLabel")} htmlFor={`${id}-ip`}>
          <Input id={`${id}-ip`} mono value={ip} onChange={(e) => setIp(e.target.value)} />
        </Field>
        <Field label={t("tools.vlsm.networkLabel")} htmlFor={`${id}-net`}>
          <Input id={`${id}-net`} mono value={network} onChange={(e) => setNetwork(e.target.value)} />
        </Field>
      </div>
      {blank && (
        <EmptyState className="py-6" title={t("tools.vlsm.enterAddressTitle")} description={t("tools.vlsm.enterAddressDescription")} />
      )}
      {outcome?.error && <ErrorBox message={outcome.error} />}
      {result && (
        <div className="flex flex-col gap-1.5">
          <div className="flex items-center gap-2">
            <Badge variant={result.inside ? "success" : "destructive"}>
              {result.inside ? t("tools.vlsm.insideBadge") : t("tools.vlsm.outsideBadge")}
            </Badge>
            <span className="font-mono text-sm" data-testid="containment">
              {ip.trim()} {result.inside ? "is within" : "is not within"} {network.trim()}
            </span>
          </div>
          <div className="font-mono text-xs text-muted-foreground">
            network {result.subnet.network}/{result.subnet.prefix} · broadcast {result.subnet.broadcast}
          </div>
        </div>
      )}
    </ToolCard>
  );
}

export function VlsmTab() {
  return (
    <div className="flex flex-col gap-4">
      <VlsmCard />
      <div className="grid gap-4 lg:grid-cols-2">
        <AggregateCard />
        <ContainmentCard />
      </div>
    </div>
  );
}
