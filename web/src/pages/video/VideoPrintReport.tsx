/** The video check as a one-page printed report; shown only when printing. */
import type { CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { ReportFooter, ReportHeader, ReportSectionTitle, ReportVerdictPill } from "../../components/report/ReportFrame";
import { reportTime } from "../../lib/video/markdown";
import { recommendedFixes, videoIssues, videoVerdict } from "../../lib/video/scoring";
import { wordsText, type CheckStatus, type VideoCheckItem, type VideoCheckReport } from "../../lib/video/types";
import { STATUS_LOOK } from "./status";

const INK = "#011638";
const MUTED = "#6b7280";
const MONO = "'JetBrains Mono', 'Fira Code', 'Courier New', monospace";

function Chip({ status }: { status: CheckStatus }) {
  const { t } = useTranslation();
  const chip = STATUS_LOOK[status].chip;
  return (
    <span
      style={{
        display: "inline-block",
        borderRadius: 6,
        padding: "1px 7px",
        fontSize: 9,
        fontWeight: 700,
        background: chip.background,
        color: chip.color,
      }}
    >
      {t(chip.text)}
    </span>
  );
}

const cellStyle: CSSProperties = { padding: "5px 8px", borderBottom: "1px solid #f3f4f6", fontSize: 10, verticalAlign: "top" };

function ItemTable({ items }: { items: readonly VideoCheckItem[] }) {
  const { t } = useTranslation();
  return (
    <table style={{ width: "100%", borderCollapse: "collapse" }}>
      <tbody>
        {items.map((item, i) => (
          <tr key={item.id} style={{ background: i % 2 === 0 ? "#ffffff" : "#fafafa" }}>
            <td style={{ ...cellStyle, width: "36%", color: MUTED }}>{wordsText(t, item.label)}</td>
            <td style={{ ...cellStyle, fontFamily: MONO, color: INK }}>
              {wordsText(t, item.value)}
              {item.detail && <span style={{ color: MUTED }}>{` — ${wordsText(t, item.detail)}`}</span>}
            </td>
            <td style={{ ...cellStyle, textAlign: "right", width: 48 }}>
              <Chip status={item.status} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const headCell: CSSProperties = {
  padding: "6px 8px",
  fontSize: 9,
  fontWeight: 700,
  textTransform: "uppercase",
  letterSpacing: "0.06em",
  color: "#ffffff",
  background: "#7458FD",
  textAlign: "left",
};

export function VideoPrintReport({ report }: { report: VideoCheckReport }) {
  const { t } = useTranslation();
  const say = (words: VideoCheckItem["label"]) => wordsText(t, words);
  const stamp = reportTime(report.generatedAt);
  const issues = videoIssues([...report.device, ...report.network], report.platforms);
  const fixes = recommendedFixes(issues);
  const healthy = report.score >= 80;

  return (
    <div className="hidden print:block" data-testid="video-print-report" style={{ fontFamily: "sans-serif", color: INK }}>
      <ReportHeader title={t("video.printEvidence.reportTitle")} stamp={stamp} />

      <ReportSectionTitle title={t("video.printEvidence.sectionReadiness")} />
      <ReportVerdictPill healthy={healthy} label={`${report.score}/100 — ${say(videoVerdict(report.score))}`} />
      {issues.length > 0 && (
        <ul style={{ margin: 0, paddingLeft: 16, fontSize: 10, color: healthy ? INK : "#92400e" }}>
          {issues.map((i) => (
            <li key={i.id}>{`${say(i.label)}: ${say(i.value)}`}</li>
          ))}
        </ul>
      )}

      <ReportSectionTitle title={t("video.printEvidence.sectionDevice")} />
      <ItemTable items={report.device} />
      <ReportSectionTitle title={t("video.printEvidence.sectionNetwork")} />
      <ItemTable items={report.network} />

      <ReportSectionTitle title={t("video.printEvidence.sectionPlatforms")} />
      <table style={{ width: "100%", borderCollapse: "collapse" }}>
        <thead>
          <tr>
            <th style={headCell}>{t("video.printEvidence.colPlatform")}</th>
            <th style={headCell}>{t("video.printEvidence.colReachability")}</th>
            <th style={{ ...headCell, textAlign: "right" }}>{t("video.printEvidence.colStatus")}</th>
          </tr>
        </thead>
        <tbody>
          {report.platforms.map((p, i) => (
            <tr key={p.id} style={{ background: i % 2 === 0 ? "#ffffff" : "#fafafa" }}>
              <td style={{ ...cellStyle, color: INK }}>{p.label}</td>
              <td style={{ ...cellStyle, fontFamily: MONO, color: INK }}>
                {t("video.printEvidence.reachableCount", { reachable: p.reachable, total: p.total })}
              </td>
              <td style={{ ...cellStyle, textAlign: "right" }}>
                <Chip status={p.status} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>

      {fixes.length > 0 && (
        <>
          <ReportSectionTitle title={t("video.printEvidence.sectionFixes")} />
          <ul style={{ margin: 0, paddingLeft: 16, fontSize: 10 }}>
            {fixes.map(({ issue, fix }) => (
              <li key={issue.id} style={{ marginBottom: 4 }}>
                <strong>{`${say(issue.label)}:`}</strong> {say(fix.advice)}
              </li>
            ))}
          </ul>
        </>
      )}

      <ReportFooter stamp={stamp} />
    </div>
  );
}
