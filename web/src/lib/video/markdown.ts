/** The video check's report as Markdown, for copying and saving. */
import { MAKER_URL } from "../../config";
import { reportStamp } from "../export";
import { recommendedFixes, videoIssues, videoVerdict } from "./scoring";
import { wordsText, type CheckStatus, type Translate, type VideoCheckItem, type VideoCheckReport } from "./types";

export const STATUS_MARK: Record<CheckStatus, string> = { good: "✅", warn: "⚠️", bad: "❌", skip: "➖" };

/** The report's time in the local medium date and short time; the ISO form when that fails. */
export function reportTime(generatedAt: number): string {
  try {
    return new Date(generatedAt).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  } catch {
    try {
      return new Date(generatedAt).toISOString();
    } catch {
      return String(generatedAt);
    }
  }
}

/** Table cells stay on one line and cannot close the cell early. */
function cell(text: string): string {
  return text.replace(/\|/g, "\\|").replace(/[\r\n]+/g, " ");
}

/** The report as Markdown in the language of `t`. */
export function videoReportMarkdown(report: VideoCheckReport, t: Translate): string {
  const say = (words: VideoCheckItem["label"]) => wordsText(t, words);
  const itemRows = (items: readonly VideoCheckItem[]) =>
    items.map((i) => `| ${STATUS_MARK[i.status]} ${cell(say(i.label))} | ${cell(say(i.value))}${i.detail ? ` — ${cell(say(i.detail))}` : ""} |`);
  const table = (first: string) => [`| ${first} | ${t("video.markdown.colResult")} |`, "| --- | --- |"];
  const all = [...report.device, ...report.network];
  const issues = videoIssues(all, report.platforms);
  const fixes = recommendedFixes(issues);
  const lines = [
    `# Vorlinde — ${t("video.title")}`,
    "",
    `_${t("video.markdown.generated", { time: reportTime(report.generatedAt) })}_`,
    "",
    `**${t("video.printEvidence.sectionReadiness")}:** ${report.score}/100 — ${say(videoVerdict(report.score))}`,
  ];
  if (issues.length > 0) {
    lines.push("", `**${t("video.markdown.thingsToCheck", { number: issues.length })}:**`);
    for (const i of issues) lines.push(`- ${STATUS_MARK[i.status]} ${say(i.label)}: ${say(i.value)}`);
  }
  lines.push("", `## ${t("video.printEvidence.sectionDevice")}`, ...table(t("video.markdown.colCheck")), ...itemRows(report.device));
  lines.push("", `## ${t("video.printEvidence.sectionNetwork")}`, ...table(t("video.markdown.colCheck")), ...itemRows(report.network));
  lines.push("", `## ${t("video.printEvidence.sectionPlatforms")}`, ...table(t("video.printEvidence.colPlatform")));
  for (const p of report.platforms) {
    lines.push(`| ${STATUS_MARK[p.status]} ${cell(p.label)} | ${t("video.printEvidence.reachableCount", { reachable: p.reachable, total: p.total })} |`);
  }
  if (fixes.length > 0) {
    lines.push("", `## ${t("video.printEvidence.sectionFixes")}`);
    for (const { issue, fix } of fixes) lines.push(`- **${say(issue.label)}:** ${say(fix.advice)}`);
  }
  lines.push("", `_${t("video.markdown.generatedBy", { url: MAKER_URL })}_`);
  return lines.join("\n");
}

export function videoReportFileName(now: Date = new Date()): string {
  return `network-kvel-video-${reportStamp(now)}.md`;
}
