import { useEffect, useRef, useState } from "react";
import { ArrowRight, Check, CheckCircle2, Copy, FileDown, Printer, RotateCcw, Volume2, Wrench } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Button } from "../../components/ui/button";
import { Badge, Card, StatusDot } from "../../components/ui/card";
import { errorText } from "../../lib/bridge";
import { cn } from "../../lib/cn";
import { copyText, printPage, saveTextFile } from "../../lib/export";
import { videoReportFileName, videoReportMarkdown } from "../../lib/video/markdown";
import { recommendedFixes, videoIssues } from "../../lib/video/scoring";
import { NoAudioOutputError, playTestTone } from "../../lib/video/tone";
import { wordsText, type PlatformResult, type VideoCheckItem, type VideoCheckReport } from "../../lib/video/types";
import { useModeStore } from "../../stores/modeStore";
import { useVideoCheckStore } from "../../stores/videoCheckStore";
import { ScoreRing } from "./ScoreRing";
import { STATUS_LOOK } from "./status";
import { VideoPrintReport } from "./VideoPrintReport";

export const COPIED_MS = 2_000;

export function ReportView({ report }: { report: VideoCheckReport }) {
  const { t } = useTranslation();
  const say = (words: VideoCheckItem["label"]) => wordsText(t, words);
  const navigate = useNavigate();
  const run = useVideoCheckStore((s) => s.run);
  const [message, setMessage] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const issues = videoIssues([...report.device, ...report.network], report.platforms);
  const fixes = recommendedFixes(issues);

  const copy = async () => {
    try {
      await copyText(videoReportMarkdown(report, t));
      setMessage(null);
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      setMessage(t("video.couldntCopy"));
    }
  };

  const save = async () => {
    try {
      const saved = await saveTextFile(videoReportFileName(), videoReportMarkdown(report, t), "text/markdown;charset=utf-8");
      setMessage(saved ? t("video.reportSaved") : null);
    } catch {
      setMessage(t("video.couldntSave"));
    }
  };

  const openTool = (path: string) => {
    navigate(path);
    // The tools are pages of the pro mode; guided mode has no way to them otherwise.
    if (useModeStore.getState().mode !== "pro") useModeStore.getState().setMode("pro");
  };

  const testSpeaker = () => {
    try {
      playTestTone();
    } catch (failure) {
      if (failure instanceof NoAudioOutputError) setMessage(t("video.noAudioOutput"));
      else setMessage(errorText(failure));
    }
  };

  return (
    <>
      <div className="no-print flex flex-col gap-6">
        <Card className="flex flex-col items-center gap-5 p-6 sm:flex-row sm:items-center sm:gap-10">
          <ScoreRing score={report.score} />
          <div className="flex flex-1 flex-col gap-3">
            <div className="flex flex-wrap gap-2">
              <Button variant="outline" onClick={() => void copy()}>
                {copied ? <Check /> : <Copy />}
                {copied ? t("video.copied") : t("video.copyReportButton")}
              </Button>
              <Button variant="outline" onClick={() => void save()}>
                <FileDown />
                {t("video.saveMdButton")}
              </Button>
              <Button variant="outline" onClick={() => void printPage()}>
                <Printer />
                {t("video.savePdfButton")}
              </Button>
              <Button onClick={() => void run()}>
                <RotateCcw />
                {t("video.runAgainButton")}
              </Button>
            </div>
            {message && (
              <p className="text-sm text-on-surface-variant" role="status">
                {message}
              </p>
            )}
          </div>
        </Card>

        {fixes.length === 0 ? (
          <Card className="flex items-center gap-3 border-l-2 border-success/60 bg-success/5 p-4">
            <CheckCircle2 className="size-5 text-success" aria-hidden="true" />
            <p className="text-sm text-on-surface">{t("video.allClear")}</p>
          </Card>
        ) : (
          <Card className="p-5" data-testid="recommended-fixes">
            <div className="flex items-center gap-2 text-base font-semibold text-on-surface">
              <Wrench className="size-4 text-primary" aria-hidden="true" />
              {t("video.recommendedFixes", { count: fixes.length })}
            </div>
            <ul className="mt-3 flex flex-col divide-y divide-border/50">
              {fixes.map(({ issue, fix }) => (
                <li key={issue.id} className="flex flex-col gap-2 py-3 sm:flex-row sm:items-start sm:justify-between">
                  <div className="min-w-0">
                    <div className={cn("text-sm font-semibold", STATUS_LOOK[issue.status].text)}>{`${say(issue.label)}: ${say(issue.value)}`}</div>
                    <p className="mt-0.5 text-sm text-on-surface-variant">{say(fix.advice)}</p>
                  </div>
                  {fix.actionPath && (
                    <Button size="sm" variant="secondary" onClick={() => openTool(fix.actionPath!)}>
                      {fix.actionLabel ? say(fix.actionLabel) : t("video.openTool")}
                      <ArrowRight />
                    </Button>
                  )}
                </li>
              ))}
            </ul>
          </Card>
        )}

        <div className="grid gap-6 lg:grid-cols-2">
          <Card className="p-5">
            <div className="flex items-center justify-between gap-3">
              <h2 className="text-base font-semibold text-on-surface">{t("video.sectionDevice")}</h2>
              <Button size="sm" variant="outline" onClick={testSpeaker}>
                <Volume2 />
                {t("video.testSpeaker")}
              </Button>
            </div>
            <ItemList items={report.device} />
          </Card>
          <Card className="p-5">
            <h2 className="text-base font-semibold text-on-surface">{t("video.sectionNetwork")}</h2>
            <ItemList items={report.network} />
          </Card>
        </div>

        <div>
          <h2 className="text-base font-semibold text-on-surface">{t("video.platformsTitle")}</h2>
          <p className="text-sm text-on-surface-variant">{t("video.platformsDescription")}</p>
          <div className="mt-3 grid gap-4 sm:grid-cols-2 lg:grid-cols-4">
            {report.platforms.map((p) => (
              <PlatformCard key={p.id} platform={p} />
            ))}
          </div>
        </div>
      </div>
      <VideoPrintReport report={report} />
    </>
  );
}

function ItemList({ items }: { items: readonly VideoCheckItem[] }) {
  const { t } = useTranslation();
  return (
    <ul className="mt-3 flex flex-col divide-y divide-border/50">
      {items.map((item) => {
        const look = STATUS_LOOK[item.status];
        return (
          <li key={item.id} data-testid={`item-${item.id}`} className={cn("flex items-start gap-3 py-2.5", item.status === "skip" && "opacity-60")}>
            <StatusDot status={look.dot} className="mt-1.5" />
            <div className="min-w-0 flex-1">
              <div className="text-sm font-medium text-on-surface">{wordsText(t, item.label)}</div>
              {item.detail && <div className="text-xs text-muted-foreground">{wordsText(t, item.detail)}</div>}
            </div>
            <div className={cn("tnum font-mono text-sm", look.text)}>{wordsText(t, item.value)}</div>
            <Badge variant={look.badgeVariant}>{t(look.badge)}</Badge>
          </li>
        );
      })}
    </ul>
  );
}

function PlatformCard({ platform }: { platform: PlatformResult }) {
  const { t } = useTranslation();
  return (
    <Card className="p-4" data-testid={`platform-${platform.id}`}>
      <div className="flex items-center gap-2 text-sm font-semibold text-on-surface">
        <StatusDot status={STATUS_LOOK[platform.status].dot} />
        {platform.label}
      </div>
      <div className="mt-1 text-xs text-muted-foreground">
        {platform.status === "skip"
          ? t("video.notTested")
          : t("video.endpointsReachable", { reachable: platform.reachable, total: platform.total })}
      </div>
      <ul className="mt-2 flex flex-col gap-1">
        {platform.endpoints.map((e) => (
          <li key={e.id} className="flex justify-between gap-2 text-xs">
            <span className="truncate text-on-surface-variant">{wordsText(t, e.label)}</span>
            <span className={cn("tnum font-mono", e.status === "good" ? "text-success" : "text-destructive")}>{wordsText(t, e.value)}</span>
          </li>
        ))}
      </ul>
    </Card>
  );
}
