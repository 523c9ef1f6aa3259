import { useId, useRef, useState, type FormEvent } from "react";
import { Network, Search } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Button, Card, CopyButton, EmptyState, ErrorCard, Field, Input } from "../../components/ui";
import { lookupBgp, parseBgpQuery, type BgpResult } from "../../lib/iptools/lookups";
import { ToolCard } from "./parts";

export function BgpTab() {
  const { t } = useTranslation();
  const id = useId();
  const [query, setQuery] = useState("1.1.1.1");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  const [result, setResult] = useState<BgpResult | null>(null);
  const run = useRef(0);

  const lookup = async (text: string) => {
    const parsed = parseBgpQuery(text);
    if (!parsed) return;
    const mine = ++run.current;
    setBusy(true);
    setError(false);
    setResult(null);
    try {
      const r = await lookupBgp(parsed);
      if (mine === run.current) setResult(r);
    } catch {
      if (mine === run.current) setError(true);
    } finally {
      if (mine === run.current) setBusy(false);
    }
  };

  const inspect = (item: string) => {
    setQuery(item);
    void lookup(item);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void lookup(query);
  };

  const ipShown = result?.mode === "ip" && (result.routingStatus !== null || result.overview !== null);
  const asnShown = result?.mode === "asn" && (result.neighbours.length > 0 || result.prefixes.length > 0);
  const status = result?.routingStatus;
  const overview = result?.overview;

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <form onSubmit={submit}>
          <Field label={t("tools.bgp.queryLabel")} htmlFor={`${id}-q`}>
            <div className="flex gap-2">
              <Input
                id={`${id}-q`}
                mono
                value={query}
                disabled={busy}
                placeholder="1.1.1.1 · 8.8.8.0/24 · AS13335 · 15169"
                onChange={(e) => setQuery(e.target.value)}
                spellCheck={false}
              />
              <Button type="submit" loading={busy}>
                {!busy && <Search aria-hidden="true" />}
                {t("tools.bgp.lookupButton")}
              </Button>
            </div>
          </Field>
        </form>
      </Card>

      {error && <ErrorCard message={t("tools.bgp.errorMessage")} />}

      {ipShown && (
        <div className="grid gap-4 lg:grid-cols-2">
          <ToolCard title={t("tools.bgp.routingStatusTitle")}>
            <div className="flex flex-col gap-3 text-sm">
              <div className="flex items-center justify-between">
                <span className="text-on-surface-variant">{t("tools.bgp.stateLabel")}</span>
                <Badge variant={status?.bgpState === "announced" ? "success" : "secondary"} data-testid="bgp-state">
                  {status?.bgpState ?? t("tools.bgp.unknown")}
                </Badge>
              </div>
              <div className="flex items-center justify-between">
                <span className="text-on-surface-variant">{t("tools.bgp.visibilityLabel")}</span>
                <span>{status?.visibility ?? t("tools.bgp.unknown")}</span>
              </div>
              {overview?.prefix && (
                <div className="flex items-center justify-between">
                  <span className="text-on-surface-variant">{t("tools.bgp.announcedBlockLabel")}</span>
                  <span className="flex items-center gap-1 font-mono">
                    {overview.prefix}
                    <CopyButton value={overview.prefix} />
                  </span>
                </div>
              )}
            </div>
          </ToolCard>
          <ToolCard title={t("tools.bgp.originAsnsTitle")}>
            {overview && overview.asns.length > 0 ? (
              <div className="flex flex-col">
                {overview.asns.map((a, i) => (
                  <div key={i} className="flex items-center justify-between gap-3 border-b border-border/40 py-2 last:border-b-0">
                    <div className="min-w-0">
                      <div className="font-mono text-sm font-semibold">AS{a.asn}</div>
                      <div className="truncate text-xs text-on-surface-variant">{a.holder}</div>
                    </div>
                    <Button size="sm" variant="outline" onClick={() => inspect(`AS${a.asn}`)}>
                      {t("tools.bgp.inspectAsnButton")}
                    </Button>
                  </div>
                ))}
              </div>
            ) : (
              <p className="text-sm text-muted-foreground">{t("tools.bgp.noOriginAsns")}</p>
            )}
          </ToolCard>
        </div>
      )}

      {asnShown && result && (
        <div className="grid gap-4 lg:grid-cols-2">
          <ToolCard title={t("tools.bgp.neighboursTitle", { count: result.neighbours.length })}>
            {result.neighbours.length > 0 ? (
              <div className="flex max-h-[350px] flex-col overflow-y-auto">
                {result.neighbours.map((n, i) => (
                  <div key={i} data-testid="neighbour" className="flex items-center justify-between gap-3 border-b border-border/40 py-1.5 last:border-b-0">
                    <span className="flex items-center gap-2">
                      <span className="font-mono text-sm">AS{n.asn}</span>
                      <Badge variant="secondary">
                        {n.type === "left" ? t("tools.bgp.providerPeer") : t("tools.bgp.customerPeer")}
                      </Badge>
                    </span>
                    <Button size="sm" variant="ghost" onClick={() => inspect(`AS${n.asn}`)}>
                      Inspect
                    </Button>
                  </div>
                ))}
              </div>
            ) : (
              <p className="text-sm text-muted-foreground">{t("tools.bgp.noNeighbours")}</p>
            )}
          </ToolCard>
          <ToolCard title={t("tools.bgp.prefixesTitle", { count: result.prefixes.length })}>
            {result.prefixes.length > 0 ? (
              <div className="flex max-h-[350px] flex-col overflow-y-auto">
                {result.prefixes.map((p, i) => (
                  <div key={i} className="flex items-center justify-between gap-3 border-b border-border/40 py-1.5 last:border-b-0">
                    <span className="font-mono text-sm">{p}</span>
                    <span className="flex items-center gap-1">
                      <Button size="sm" variant="ghost" onClick={() => inspect(p)}>
                        {t("tools.bgp.routeStatusButton")}
                      </Button>
                      <CopyButton value={p} />
                    </span>
                  </div>
                ))}
              </div>
            ) : (
              <p className="text-sm text-muted-foreground">{t("tools.bgp.noPrefixes")}</p>
            )}
          </ToolCard>
        </div>
      )}

      {!busy && !ipShown && !asnShown && (
        <Card>
          <EmptyState icon={<Network />} title={t("tools.bgp.idleTitle")} description={t("tools.bgp.idleDescription")} />
        </Card>
      )}
    </div>
  );
}
