import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Download, Network, RefreshCw, Route, Search, Server } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { Field, PageContainer, SectionHeader } from "../../components/ui/layout";
import { useElementWidth } from "../../hooks/useElementWidth";
import { errorText, isDesktop } from "../../lib/bridge";
import { subnetSweep } from "../../lib/commands/lan";
import { listInterfaces } from "../../lib/commands/system";
import { cn } from "../../lib/cn";
import { buildTopology, parseSweepHosts, pickPrimaryInterface } from "../../lib/topology/build";
import { layoutTopology } from "../../lib/topology/layout";
import { useSwitchNeighbors } from "../../lib/topology/neighbors";
import { KIND_STYLE, saveTopologyPng, saveTopologySvg, tokenColour } from "../../lib/topology/svg";
import { TOPOLOGY_KINDS, type SweepHost, type TopologyGraph, type TopologyHost } from "../../lib/topology/types";
import { useVendorVersion } from "../../lib/vendor/database";
import { useHealthStore } from "../../stores/healthStore";
import { useMtrStore } from "../../stores/mtrStore";
import { TopologyCanvas } from "./TopologyCanvas";

export const DEFAULT_CIDR = "192.168.1.0/24";

function SourceCard({ icon, label, count, okKey, hintKey }: {
  icon: ReactNode;
  label: string;
  count: number;
  okKey: string;
  hintKey: string;
}) {
  const { t } = useTranslation();
  const live = count > 0;
  return (
    <Card className="flex items-start gap-3 p-4" data-testid="topology-source">
      <div
        className={cn(
          "flex size-9 shrink-0 items-center justify-center rounded-xl [&_svg]:size-[1.1rem]",
          live ? "bg-primary/15 text-primary" : "bg-surface-container text-muted-foreground",
        )}
      >
        {icon}
      </div>
      <div className="min-w-0">
        <div className="text-sm font-semibold text-on-surface">{label}</div>
        {live ? (
          <div className="mt-1 flex items-center gap-2 text-xs text-on-surface-variant">
            <Badge variant="success">live</Badge>
            {t(okKey, { count })}
          </div>
        ) : (
          <p className="mt-1 text-xs text-muted-foreground">{t(hintKey)}</p>
        )}
      </div>
    </Card>
  );
}

function MapCard({ graph }: { graph: TopologyGraph }) {
  const { t } = useTranslation();
  const [ref, width] = useElementWidth();
  const layout = useMemo(() => (width > 0 ? layoutTopology(graph, width) : null), [graph, width]);
  return (
    <Card className="flex flex-col gap-4 p-5">
      <div className="no-print flex flex-wrap items-center justify-between gap-3">
        <ul className="flex flex-wrap items-center gap-x-4 gap-y-1" aria-label="legend">
          {TOPOLOGY_KINDS.map((kind) => (
            <li key={kind} className="flex items-center gap-1.5 text-xs text-on-surface-variant">
              <svg width={12} height={12} aria-hidden="true">
                <rect
                  x={0.75}
                  y={0.75}
                  width={10.5}
                  height={10.5}
                  rx={3}
                  fill={tokenColour(KIND_STYLE[kind].fill)}
                  stroke={tokenColour(KIND_STYLE[kind].stroke)}
                  strokeWidth={1.5}
                />
              </svg>
              {t(KIND_STYLE[kind].legendKey)}
            </li>
          ))}
        </ul>
        <div className="flex items-center gap-2">
          <Button variant="outline" size="sm" disabled={!layout} onClick={() => layout && void saveTopologySvg(layout)}>
            <Download />
            SVG
          </Button>
          <Button variant="outline" size="sm" disabled={!layout} onClick={() => layout && void saveTopologyPng(layout)}>
            <Download />
            PNG
          </Button>
        </div>
      </div>
      <div ref={ref} className="w-full overflow-x-auto rounded-xl bg-surface-container-lowest">
        {layout && <TopologyCanvas layout={layout} />}
      </div>
    </Card>
  );
}

export default function TopologyPage() {
  const { t } = useTranslation();
  const hops = useMtrStore((s) => s.hops);
  const mtrTarget = useMtrStore((s) => s.target);
  const mtrTargetIp = useMtrStore((s) => s.targetIp);
  const gateway = useHealthStore((s) => s.report?.gateway ?? null);
  const neighbors = useSwitchNeighbors();
  const vendorVersion = useVendorVersion();

  const [host, setHost] = useState<TopologyHost | null>(null);
  const [cidr, setCidr] = useState(DEFAULT_CIDR);
  const [lanHosts, setLanHosts] = useState<SweepHost[]>([]);
  const [sweepError, setSweepError] = useState<string | null>(null);
  const [scanning, setScanning] = useState(false);
  const [loading, setLoading] = useState(false);
  const [refreshes, setRefreshes] = useState(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    setRefreshes((n) => n + 1);
    if (!isDesktop()) return;
    setLoading(true);
    try {
      const list = await listInterfaces();
      if (!mounted.current) return;
      const primary = pickPrimaryInterface(Array.isArray(list) ? list : []);
      setHost(primary?.host ?? null);
      if (primary?.subnet) setCidr(primary.subnet);
    } catch {
      // the host stays unknown
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const scan = async () => {
    if (!isDesktop() || scanning) return;
    setScanning(true);
    setSweepError(null);
    try {
      const found = await subnetSweep(cidr, []);
      if (mounted.current) setLanHosts(parseSweepHosts(found));
    } catch (err) {
      if (mounted.current) setSweepError(errorText(err));
    } finally {
      if (mounted.current) setScanning(false);
    }
  };
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && isDesktop()) void scan();
  };

  const graph = useMemo(
    () =>
      buildTopology({
        host,
        gateway,
        hops,
        target: hops.length > 0 ? { label: mtrTarget, ip: mtrTargetIp } : null,
        neighbors,
        lanHosts,
      }),
    // refreshes and vendorVersion rebuild the map on Refresh and when vendor names arrive
    [host, gateway, hops, mtrTarget, mtrTargetIp, neighbors, lanHosts, refreshes, vendorVersion],
  );

  const desktop = isDesktop();
  return (
    <PageContainer width="wide">
      <div className="flex flex-col gap-5">
        <SectionHeader
          title={t("topology.title")}
          description={t("topology.description")}
          actions={
            <Button variant="secondary" size="sm" className="no-print" loading={loading} onClick={() => void refresh()}>
              {!loading && <RefreshCw />}
              {t("topology.refresh")}
            </Button>
          }
        />

        <div className="grid grid-cols-1 gap-4 md:grid-cols-3">
          <SourceCard
            icon={<Route />}
            label={t("topology.sourceHints.path.label")}
            count={hops.length}
            okKey="topology.sourceHints.path.okText"
            hintKey="topology.sourceHints.path.hint"
          />
          <SourceCard
            icon={<Network />}
            label={t("topology.sourceHints.switchNeighbors.label")}
            count={neighbors.length}
            okKey="topology.sourceHints.switchNeighbors.okText"
            hintKey="topology.sourceHints.switchNeighbors.hint"
          />
          <SourceCard
            icon={<Server />}
            label={t("topology.sourceHints.lanHosts.label")}
            count={lanHosts.length}
            okKey="topology.sourceHints.lanHosts.okText"
            hintKey="topology.sourceHints.lanHosts.hint"
          />
        </div>

        <Card className="no-print p-5">
          <div className="flex flex-col gap-3 md:flex-row md:items-end">
            <Field className="flex-1" label={t("topology.lanScan.cidrLabel")} htmlFor="topology-cidr">
              <Input
                id="topology-cidr"
                mono
                spellCheck={false}
                placeholder={DEFAULT_CIDR}
                value={cidr}
                onChange={(e) => setCidr(e.target.value)}
                onKeyDown={onEnter}
              />
            </Field>
            <Button disabled={!desktop} loading={scanning} onClick={() => void scan()}>
              {!scanning && <Search />}
              {t("topology.lanScan.scanButton")}
            </Button>
          </div>
          {!desktop && <p className="mt-3 text-xs text-muted-foreground">{t("topology.lanScan.desktopOnly")}</p>}
          {sweepError && (
            <p role="alert" className="mt-3 text-sm text-destructive">
              {sweepError}
            </p>
          )}
        </Card>

        <MapCard graph={graph} />
      </div>
    </PageContainer>
  );
}
