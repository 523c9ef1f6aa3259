import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import {
  REPORT_ACCENT,
  REPORT_INK,
  ReportFooter,
  ReportHeader,
  ReportKeyTiles,
  ReportSectionTitle,
  ReportVerdictPill,
} from "../../components/report/ReportFrame";
import { changedFields, compareToBaseline, deriveFindings, isHealthy } from "../../lib/health/engine";
import { DASH, formatMs, formatRate, formatStamp } from "../../lib/health/format";
import type { RateSpeed } from "../../lib/health/markdown";
import { useHealthNeighbours } from "../../lib/health/neighbours";
import type { HealthBaseline, HealthReport } from "../../lib/health/types";
import type { SpeedPhase, SpeedResult } from "../../lib/speed/result";

const MONO = "'JetBrains Mono', 'Fira Code', 'Courier New', monospace";
const labelCell: CSSProperties = { width: "38%", color: "#6b7280", padding: "4px 8px 4px 0", fontSize: 10, verticalAlign: "top" };
const valueCell: CSSProperties = { fontFamily: MONO, color: REPORT_INK, padding: "4px 0", fontSize: 10 };
const headCell: CSSProperties = { background: REPORT_ACCENT, color: "#fff", textAlign: "left", padding: "5px 8px", fontSize: 9 };

export interface HealthPrintReportProps {
  report: HealthReport;
  speedResult: SpeedResult | null;
  speedPhase: SpeedPhase;
  speedError: string | null;
  baseline: HealthBaseline | null;
  generatedAt: Date;
  rate?: RateSpeed;
}

/** The printed form of a run: hidden on screen, shown only when printing. */
export function HealthPrintReport({ report: r, speedResult, speedPhase, speedError, baseline, generatedAt, rate }: HealthPrintReportProps) {
  const { t } = useTranslation();
  const linkedRate = useHealthNeighbours((s) => s.speedTest?.rate);
  const rateSpeed = rate ?? linkedRate;
  const stamp = formatStamp(generatedAt);
  const healthy = isHealthy(r);
  const findings = deriveFindings(r);
  const online = r.online ? t("health.statCard.online") : t("health.statCard.offline");

  const rows: Array<[string, string]> = [
    [t("health.print.rows.connectivity"), online + (r.publicAnchorFamily === "ipv6" ? ` (${t("health.statCard.viaIpv6")})` : "")],
    [t("health.print.rows.internetLatency"), formatMs(r.latencyMs)],
    [
      t("health.print.rows.dns"),
      r.dnsOk ? t("health.statCard.dnsOk") + (r.dnsMs != null ? ` · ${formatMs(r.dnsMs)}` : "") : t("health.statCard.dnsFailing"),
    ],
    [t("health.print.rows.gateway"), (r.gateway || DASH) + (r.gatewayLatencyMs != null ? ` · ${formatMs(r.gatewayLatencyMs)}` : "")],
    [t("health.print.rows.interface"), (r.interface || DASH) + (r.localIp ? ` · ${r.localIp}` : "")],
    [t("health.print.rows.pathMtu"), r.pmtu != null ? `${r.pmtu} B` : t("health.pmtuCard.notMeasured")],
    [t("health.print.rows.linkSpeed"), r.linkSpeed || DASH],
    [t("health.print.rows.duplex"), r.linkDuplex || DASH],
    [t("health.print.rows.interfaceErrors"), `${r.inputErrors ?? 0} in · ${r.outputErrors ?? 0} out`],
    [t("health.print.rows.httpTtfb"), r.httpTtfbMs != null ? `${r.httpTtfbMs.toFixed(0)} ms` : DASH],
  ];
  const s = speedResult;
  if (s && (s.downMbps != null || s.upMbps != null)) {
    rows.push([t("health.print.rows.download"), formatRate(s.downMbps)], [t("health.print.rows.upload"), formatRate(s.upMbps)]);
    if (s.latencyMs != null) rows.push([t("health.print.rows.speedLatency"), formatMs(s.latencyMs)]);
    const rating = s.downMbps != null && rateSpeed ? rateSpeed(s.downMbps, s.upMbps) : null;
    if (rating) rows.push([t("health.print.rows.speedRating"), rating.label]);
    if (s.server) rows.push([t("health.print.rows.speedServer"), s.server]);
  } else if (speedPhase === "discovering" || speedPhase === "download" || speedPhase === "upload") {
    rows.push([t("health.print.rows.speedTest"), t("health.print.speedInProgress")]);
  } else if (speedError) {
    rows.push([t("health.print.rows.speedTest"), t("health.print.speedFailed", { error: speedError })]);
  }

  const changes = baseline ? changedFields(compareToBaseline(baseline.report, r)) : [];
  const summary =
    changes.length === 0 ? t("health.baseline.matchesBaseline") : t("health.baseline.changesCount", { count: changes.length });

  return (
    <div className="hidden print:block" data-testid="health-print-report" style={{ color: REPORT_INK, background: "#fff" }}>
      <ReportHeader title={t("health.print.reportTitle")} stamp={stamp} />
      <ReportKeyTiles
        tiles={[
          { label: t("health.print.rows.interface"), value: r.interface || DASH },
          { label: "Local IP", value: r.localIp || DASH },
          { label: t("health.print.rows.gateway"), value: r.gateway || DASH },
          { label: t("health.print.rows.connectivity"), value: online },
        ]}
      />
      <ReportSectionTitle title={t("health.print.sectionVerdict")} />
      <ReportVerdictPill
        healthy={healthy}
        label={healthy ? t("health.print.verdictHealthy") : t("health.print.verdictIssues", { count: findings.length })}
      />
      {!healthy && findings.length > 0 && (
        <ul style={{ margin: "0 0 8px 18px", padding: 0, color: "#92400e", fontSize: 10 }}>
          {findings.map((f) => (
            <li key={f.key}>{t(`health.findings.${f.key}`)}</li>
          ))}
        </ul>
      )}
      <ReportSectionTitle title={t("health.print.sectionMetrics")} />
      <table style={{ width: "100%", borderCollapse: "collapse" }}>
        <tbody>
          {rows.map(([label, value], i) => (
            <tr key={i}>
              <td style={labelCell}>{label}</td>
              <td style={valueCell}>{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {baseline && (
        <>
          <ReportSectionTitle title={t("health.print.sectionBaselineComparison")} />
          <p style={{ fontSize: 10, margin: "0 0 6px" }}>
            {t("health.print.baselineCaptured", { stamp: formatStamp(baseline.capturedAt), summary })}
          </p>
          {changes.length === 0 ? (
            <p style={{ fontSize: 10, color: "#6b7280" }}>{t("health.print.noMaterialChanges")}</p>
          ) : (
            <table style={{ width: "100%", borderCollapse: "collapse" }}>
              <thead>
                <tr>
                  <th style={headCell}>{t("health.print.tableHeaderField")}</th>
                  <th style={headCell}>{t("health.print.tableHeaderBaseline")}</th>
                  <th style={headCell}>{t("health.print.tableHeaderNow")}</th>
                  <th style={headCell}>{t("health.print.tableHeaderChange")}</th>
                </tr>
              </thead>
              <tbody>
                {changes.map((row, i) => (
                  <tr key={row.key} style={{ background: i % 2 === 0 ? "#fff" : "#f9fafb" }}>
                    <td style={{ padding: "4px 8px", fontSize: 10 }}>{t(`health.baselineFields.${row.key}`)}</td>
                    <td style={{ ...valueCell, padding: "4px 8px" }}>{row.before}</td>
                    <td style={{ ...valueCell, padding: "4px 8px" }}>{row.after}</td>
                    <td style={{ padding: "4px 8px", fontSize: 10 }}>{t(`health.print.direction.${row.direction}`)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      <ReportFooter stamp={stamp} />
    </div>
  );
}
