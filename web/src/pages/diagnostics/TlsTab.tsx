import { useState, type KeyboardEvent, type ReactNode } from "react";
import { Lock, ShieldCheck } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { CopyButton } from "../../components/ui/copy-button";
import { Input } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { useRequest } from "../../hooks/useRequest";
import { tlsInspect } from "../../lib/commands/diagnostics";
import { readTlsReport, tlsPort, tlsVerdict, type TlsReport } from "../../lib/diagnostics/lookups";

export function TlsTab() {
  const { t } = useTranslation();
  const [host, setHost] = useState("example.com");
  const [port, setPort] = useState("443");
  const { result: report, error, busy, run } = useRequest<TlsReport>();
  const check = () => run(async () => readTlsReport(await tlsInspect(host, tlsPort(port))));
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !busy) void check();
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-[1fr_8rem_auto] md:items-end">
          <Field label={t("diagnostics.ssl.hostLabel")} htmlFor="tls-host">
            <Input
              id="tls-host"
              mono
              spellCheck={false}
              placeholder="example.com · intranet.local"
              value={host}
              onChange={(e) => setHost(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
          <Field label={t("diagnostics.ssl.portLabel")} htmlFor="tls-port">
            <Input id="tls-port" mono placeholder="443" value={port} onChange={(e) => setPort(e.target.value)} onKeyDown={onEnter} />
          </Field>
          <Button loading={busy} onClick={() => void check()}>
            {!busy && <ShieldCheck />}
            {t("diagnostics.ssl.checkButton")}
          </Button>
        </div>
        <p className="mt-2 text-xs text-muted-foreground">{t("diagnostics.ssl.description")}</p>
      </Card>

      {error && <ErrorCard message={error} />}
      {report && <TlsResult report={report} />}
      {!report && !error && (
        <Card className="p-2">
          <EmptyState icon={<Lock />} title={t("diagnostics.ssl.idleTitle")} description={t("diagnostics.ssl.idleDescription")} />
        </Card>
      )}
    </div>
  );
}

function Item({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="min-w-0">
      <div className="eyebrow mb-1">{label}</div>
      <div className="break-all font-mono text-[0.8125rem] text-on-surface">{children}</div>
    </div>
  );
}

function TlsResult({ report }: { report: TlsReport }) {
  const { t } = useTranslation();
  const verdict = tlsVerdict(report);
  return (
    <Card className="flex flex-col gap-5 p-5" data-testid="tls-result">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="eyebrow mb-1">{t("diagnostics.ssl.subjectLabel")}</div>
          <div className="break-all font-mono text-sm font-semibold text-on-surface">{report.subject}</div>
        </div>
        <div className="flex gap-2">
          <Badge variant={verdict.tone} data-testid="tls-verdict">
            {verdict.text}
          </Badge>
          {report.selfSigned && <Badge variant="warning">{t("diagnostics.ssl.selfSignedBadge")}</Badge>}
        </div>
      </div>
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <Item label={t("diagnostics.ssl.issuerLabel")}>{report.issuer}</Item>
        <Item label={t("diagnostics.ssl.serialLabel")}>
          <span className="inline-flex items-center gap-1">
            {report.serial}
            <CopyButton value={report.serial} />
          </span>
        </Item>
        <Item label={t("diagnostics.ssl.validFromLabel")}>{report.notBefore}</Item>
        <Item label={t("diagnostics.ssl.validUntilLabel")}>{report.notAfter}</Item>
        <Item label={t("diagnostics.ssl.signatureLabel")}>{report.sigAlg}</Item>
        {report.version !== "" && <Item label={t("diagnostics.ssl.x509Label")}>{report.version}</Item>}
      </div>
      <div>
        <div className="eyebrow mb-2">{t("diagnostics.ssl.sansTitle", { count: report.sans.length })}</div>
        {report.sans.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("diagnostics.ssl.noSans")}</p>
        ) : (
          <div className="flex flex-wrap gap-1.5">
            {report.sans.map((san, i) => (
              <Badge key={i} variant="secondary" className="font-mono">
                {san}
              </Badge>
            ))}
          </div>
        )}
      </div>
    </Card>
  );
}
