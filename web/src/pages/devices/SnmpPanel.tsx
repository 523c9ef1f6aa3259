import { useState, type KeyboardEvent } from "react";
import { Download, ListTree, Network, Server } from "lucide-react";
import { useTranslation } from "react-i18next";
import { WindowedTable } from "../../components/WindowedTable";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { useRequest } from "../../hooks/useRequest";
import { snmpGet, snmpWalk } from "../../lib/commands/devices";
import { SNMP_QUICK_PICKS, splitOids, type SnmpMode } from "../../lib/devices/format";
import { parseSnmpRows, type SnmpRow } from "../../lib/devices/records";

export function SnmpPanel() {
  const { t } = useTranslation();
  const [agent, setAgent] = useState("");
  const [community, setCommunity] = useState("public");
  const [oid, setOid] = useState("1.3.6.1.2.1.1");
  const request = useRequest<SnmpRow[]>();
  const { result: rows, error, busy } = request;

  const run = async (mode: SnmpMode, oidText: string) => {
    const host = agent.trim();
    if (host === "") {
      request.setError(t("devices.snmp.enterIpError"));
      return;
    }
    await request.run(async () => {
      const answer =
        mode === "walk"
          ? await snmpWalk(host, community, oidText.trim())
          : await snmpGet(host, community, splitOids(oidText));
      return parseSnmpRows(answer);
    });
  };
  const onEnter = (mode: SnmpMode) => (e: KeyboardEvent) => {
    if (e.key === "Enter" && !busy) void run(mode, oid);
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col gap-4 p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <Field label={t("devices.snmp.agentLabel")} hint={t("devices.snmp.agentHint")} htmlFor="snmp-agent">
            <Input
              id="snmp-agent"
              mono
              spellCheck={false}
              placeholder="192.168.1.1"
              value={agent}
              onChange={(e) => setAgent(e.target.value)}
              onKeyDown={onEnter("get")}
            />
          </Field>
          <Field label={t("devices.snmp.communityLabel")} hint={t("devices.snmp.communityHint")} htmlFor="snmp-community">
            <Input
              id="snmp-community"
              mono
              spellCheck={false}
              placeholder="public"
              value={community}
              onChange={(e) => setCommunity(e.target.value)}
              onKeyDown={onEnter("get")}
            />
          </Field>
        </div>
        <Field label={t("devices.snmp.oidLabel")} hint={t("devices.snmp.oidHint")} htmlFor="snmp-oid">
          <Input
            id="snmp-oid"
            mono
            spellCheck={false}
            placeholder="1.3.6.1.2.1.1"
            value={oid}
            onChange={(e) => setOid(e.target.value)}
            onKeyDown={onEnter("walk")}
          />
        </Field>
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="eyebrow mr-1">{t("devices.snmp.quickPick")}</span>
          {SNMP_QUICK_PICKS.map((pick) => (
            <Button
              key={pick.label}
              variant="ghost"
              size="sm"
              disabled={busy}
              onClick={() => {
                setOid(pick.oid);
                void run(pick.mode, pick.oid);
              }}
            >
              {pick.mode === "walk" ? <ListTree /> : <Network />}
              {pick.label}
            </Button>
          ))}
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="secondary" loading={busy} onClick={() => void run("get", oid)}>
            {!busy && <Download />}
            {t("devices.snmp.getButton")}
          </Button>
          <Button loading={busy} onClick={() => void run("walk", oid)}>
            {!busy && <ListTree />}
            {t("devices.snmp.walkButton")}
          </Button>
        </div>
      </Card>

      {error && <ErrorCard message={error} />}
      {rows && rows.length === 0 && (
        <Card className="p-2">
          <EmptyState icon={<Server />} title={t("devices.snmp.noValuesTitle")} description={t("devices.snmp.noValuesDescription")} />
        </Card>
      )}
      {rows && rows.length > 0 && (
        <Card className="overflow-hidden">
          <div className="flex items-center gap-2 border-b border-border/60 px-5 py-3 text-sm text-on-surface-variant">
            <Badge variant="success">{t("devices.snmp.varsCount", { count: rows.length })}</Badge>
            <span className="truncate">{t("devices.snmp.fromHost", { host: agent })}</span>
          </div>
          <WindowedTable
            label={t("devices.snmp.varsCount", { count: rows.length })}
            columns={4}
            count={rows.length}
            rowHeight={41}
            head={
              <>
                <th className="px-5 py-2 text-xs font-medium text-muted-foreground">{t("devices.snmp.colOid")}</th>
                <th className="px-3 py-2 text-xs font-medium text-muted-foreground">{t("devices.snmp.colName")}</th>
                <th className="px-3 py-2 text-xs font-medium text-muted-foreground">{t("devices.snmp.colType")}</th>
                <th className="px-5 py-2 text-xs font-medium text-muted-foreground">{t("devices.snmp.colValue")}</th>
              </>
            }
            row={(i, props) => {
              const row = rows[i];
              return (
                <tr key={`${row.oid}-${i}`} {...props} className="border-t border-border/40 align-top focus:bg-surface-container-low focus:outline-none" data-testid="snmp-row">
                  <td className="whitespace-nowrap px-5 py-2 font-mono text-xs">{row.oid}</td>
                  <td className="px-3 py-2">{row.name ?? "—"}</td>
                  <td className="px-3 py-2">
                    <Badge variant="secondary">{row.type}</Badge>
                  </td>
                  <td className="break-all px-5 py-2 font-mono text-xs">{row.value === "" ? "—" : row.value}</td>
                </tr>
              );
            }}
          />
        </Card>
      )}
      {!rows && !error && !busy && (
        <Card className="p-2">
          <EmptyState icon={<Server />} title={t("devices.snmp.idleTitle")} description={t("devices.snmp.idleDescription")} />
        </Card>
      )}
    </div>
  );
}
