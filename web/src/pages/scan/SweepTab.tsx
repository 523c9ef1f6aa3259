import { useEffect, useState, type KeyboardEvent } from "react";
import { DoorOpen, Loader2, Radar } from "lucide-react";
import { useTranslation } from "react-i18next";
import { ResultTable } from "../../components/ResultTable";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { useRequest } from "../../hooks/useRequest";
import { isDesktop } from "../../lib/bridge";
import { subnetSweep } from "../../lib/commands/lan";
import { listInterfaces } from "../../lib/commands/system";
import { DEFAULT_SWEEP_CIDR, parsePortList, parseSweepHosts, subnetFromInterfaces, type SweepHost } from "../../lib/lan/records";
import { parseMac, useVendorVersion } from "../../lib/vendor/database";
import { countOf } from "../../lib/plural";

export function SweepTab() {
  const { t } = useTranslation();
  useVendorVersion();
  const [cidr, setCidr] = useState(DEFAULT_SWEEP_CIDR);
  const [ports, setPorts] = useState("");
  const { result: hosts, error, busy, run } = useRequest<SweepHost[]>();

  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    listInterfaces()
      .then((list) => {
        const subnet = subnetFromInterfaces(list);
        if (live && subnet) setCidr(subnet);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const sweep = () => run(async () => parseSweepHosts(await subnetSweep(cidr, parsePortList(ports))));
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !busy) void sweep();
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <Field label={t("lanscan.sweep.cidrLabel")} hint={t("lanscan.sweep.cidrHint")} htmlFor="sweep-cidr">
            <Input
              id="sweep-cidr"
              mono
              spellCheck={false}
              placeholder={DEFAULT_SWEEP_CIDR}
              value={cidr}
              onChange={(e) => setCidr(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
          <Field label={t("lanscan.sweep.portsLabel")} hint={t("lanscan.sweep.portsHint")} htmlFor="sweep-ports">
            <Input
              id="sweep-ports"
              mono
              spellCheck={false}
              placeholder="22,80,443"
              value={ports}
              onChange={(e) => setPorts(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
        </div>
        <div className="mt-4 flex justify-end">
          <Button loading={busy} onClick={() => void sweep()}>
            {!busy && <Radar />}
            {t("lanscan.sweep.sweepButton")}
          </Button>
        </div>
      </Card>

      {error ? (
        <ErrorCard message={error} />
      ) : busy && hosts === null ? (
        <Card className="p-2">
          <EmptyState
            icon={<Loader2 className="animate-spin" />}
            title={t("lanscan.sweep.sweepingTitle")}
            description={t("lanscan.sweep.sweepingDescription")}
          />
        </Card>
      ) : hosts === null ? (
        <Card className="p-2">
          <EmptyState icon={<Radar />} title={t("lanscan.sweep.idleTitle")} description={t("lanscan.sweep.idleDescription")} />
        </Card>
      ) : hosts.length === 0 ? (
        <Card className="p-2">
          <EmptyState icon={<Radar />} title={t("lanscan.sweep.noHostsTitle")} description={t("lanscan.sweep.noHostsDescription")} />
        </Card>
      ) : (
        <ResultTable
          summary={
            <>
              <Badge variant="success">{countOf(hosts.length, "host", "hosts")}</Badge>
              {t("lanscan.sweep.hostsAlive", { cidr })}
            </>
          }
          headings={[
            t("lanscan.sweep.tableIp"),
            t("lanscan.sweep.tableHostname"),
            t("lanscan.sweep.tableMac"),
            t("lanscan.sweep.tableVendor"),
            t("lanscan.sweep.tableOpenPorts"),
          ]}
          rows={{
            label: t("lanscan.sweep.hostsAlive", { cidr }),
            count: hosts.length,
            rowHeight: 45,
            row: (i, props) => {
              const h = hosts[i];
              return (
                <tr key={h.ip} {...props} className="border-t border-border/40 focus:bg-surface-container-low focus:outline-none">
                  <td className="px-5 py-2.5 font-mono">{h.ip}</td>
                  <td className="max-w-[16rem] break-all px-5 py-2.5">{h.hostname ?? "—"}</td>
                  <td className="px-5 py-2.5 font-mono text-xs">{h.mac ?? "—"}</td>
                  <td className="px-5 py-2.5 text-on-surface-variant">{(h.mac && parseMac(h.mac)?.vendor) || "—"}</td>
                  <td className="px-5 py-2.5">
                    {h.openPorts.length === 0 ? (
                      "—"
                    ) : (
                      <div className="flex flex-wrap gap-1">
                        {h.openPorts.map((p) => (
                          <Badge key={p} variant="secondary" className="font-mono">
                            <DoorOpen className="size-3" aria-hidden="true" />
                            {p}
                          </Badge>
                        ))}
                      </div>
                    )}
                  </td>
                </tr>
              );
            },
          }}
        />
      )}
    </div>
  );
}
