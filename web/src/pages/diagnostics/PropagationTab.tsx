import { useState } from "react";
import { AlertCircle, Check, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { Input, Select } from "../../components/ui/input";
import { Field } from "../../components/ui/layout";
import { dnsLookup } from "../../lib/commands/diagnostics";
import { latencyText, PROPAGATION_RECORD_TYPES } from "../../lib/diagnostics/lookups";
import { checkPropagation, IDLE_ROW, PROPAGATION_RESOLVERS, type PropagationRow } from "../../lib/diagnostics/propagation";

const COLUMNS = "grid grid-cols-[1.5fr_1.5fr_3fr_1fr_1fr] items-center gap-3";

export function PropagationTab() {
  const { t } = useTranslation();
  const [host, setHost] = useState("example.com");
  const [record, setRecord] = useState<string>("A");
  const [rows, setRows] = useState<PropagationRow[]>(() => PROPAGATION_RESOLVERS.map(() => IDLE_ROW));
  const [busy, setBusy] = useState(false);

  const check = async () => {
    if (busy || host.trim() === "") return;
    setBusy(true);
    try {
      await checkPropagation(
        host,
        record,
        dnsLookup,
        (index, row) => setRows((prev) => prev.map((r, i) => (i === index ? row : r))),
      );
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-[1fr_10rem_auto] md:items-end">
          <Field label={t("diagnostics.dnsPropagation.hostnameLabel")} htmlFor="prop-host">
            <Input
              id="prop-host"
              mono
              spellCheck={false}
              placeholder="example.com"
              value={host}
              disabled={busy}
              onChange={(e) => setHost(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void check();
              }}
            />
          </Field>
          <Field label={t("diagnostics.dnsPropagation.recordTypeLabel")} htmlFor="prop-record">
            <Select id="prop-record" value={record} disabled={busy} onChange={(e) => setRecord(e.target.value)}>
              {PROPAGATION_RECORD_TYPES.map((type) => (
                <option key={type} value={type}>
                  {type}
                </option>
              ))}
            </Select>
          </Field>
          <Button loading={busy} onClick={() => void check()}>
            {t("diagnostics.dnsPropagation.checkButton")}
          </Button>
        </div>
      </Card>

      <Card className="overflow-x-auto">
        <div className="min-w-[760px]">
          <div className={`${COLUMNS} eyebrow border-b border-border/60 px-5 py-3`}>
            <span>{t("diagnostics.dnsPropagation.colLocation")}</span>
            <span>{t("diagnostics.dnsPropagation.colNameserver")}</span>
            <span>{t("diagnostics.dnsPropagation.colValues")}</span>
            <span className="text-right">{t("diagnostics.dnsPropagation.colLatency")}</span>
            <span className="text-right">{t("diagnostics.dnsPropagation.colStatus")}</span>
          </div>
          {PROPAGATION_RESOLVERS.map((resolver, i) => (
            <div key={resolver.id} className={`${COLUMNS} border-b border-border/30 px-5 py-3 text-sm last:border-b-0`} data-testid={`prop-row-${resolver.id}`}>
              <span className="text-on-surface">{resolver.location}</span>
              <span className="flex flex-col">
                <span className="font-mono text-[0.8125rem] text-on-surface">{resolver.address}</span>
                <span className="text-xs text-muted-foreground">{resolver.provider}</span>
              </span>
              <ValuesCell row={rows[i]} />
              <span className="text-right font-mono text-[0.8125rem] text-on-surface-variant">{latencyText(rows[i].latency)}</span>
              <span className="flex justify-end">
                <StatusBadge row={rows[i]} />
              </span>
            </div>
          ))}
        </div>
      </Card>
    </div>
  );
}

function ValuesCell({ row }: { row: PropagationRow }) {
  const { t } = useTranslation();
  switch (row.status) {
    case "idle":
      return <span className="text-muted-foreground">—</span>;
    case "loading":
      return <span className="animate-pulse-soft text-muted-foreground">{t("diagnostics.dnsPropagation.querying")}</span>;
    case "success":
      return (
        <span className="flex flex-wrap gap-1.5">
          {row.records.map((value, i) => (
            <Badge key={i} variant="secondary" className="break-all font-mono">
              {value}
            </Badge>
          ))}
        </span>
      );
    case "error":
      return (
        <span className="flex items-center gap-1.5 text-destructive">
          <AlertCircle className="size-4 shrink-0" aria-hidden="true" />
          <span className="break-words">{row.errorMsg || "Error"}</span>
        </span>
      );
  }
}

function StatusBadge({ row }: { row: PropagationRow }) {
  const { t } = useTranslation();
  switch (row.status) {
    case "idle":
      return <Badge variant="outline">{t("diagnostics.dnsPropagation.statusIdle")}</Badge>;
    case "loading":
      return (
        <Badge variant="info" className="animate-pulse-soft">
          {t("diagnostics.dnsPropagation.statusQuery")}
        </Badge>
      );
    case "success":
      return (
        <Badge variant="success">
          <Check className="size-3" aria-hidden="true" />
          {t("diagnostics.dnsPropagation.statusOk")}
        </Badge>
      );
    case "error":
      return (
        <Badge variant="destructive">
          <X className="size-3" aria-hidden="true" />
          {t("diagnostics.dnsPropagation.statusFail")}
        </Badge>
      );
  }
}
