import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { copyText, printPage, saveTextFile } from "../../lib/export";
import { changedFields, compareToBaseline, deriveFindings, isHealthy } from "../../lib/health/engine";
import { defaultInterfaceName, detectPlatform, fixesForFindings } from "../../lib/health/fixes";
import { buildHealthMarkdown, healthReportFileName } from "../../lib/health/markdown";
import { useHealthNeighbours } from "../../lib/health/neighbours";
import type { FindingKey } from "../../lib/health/types";
import { parseHealthReport, parseSpeedResult } from "../../lib/health/validate";
import { useHealthStore } from "../../stores/healthStore";
import { useInterfaceStore } from "../../stores/interfaceStore";
import { HomeTabs } from "../../shell/guided/HomeTabs";
import { ActionRow, AutoRecheck, ToolLinks } from "./ActionRow";
import { BaselineCard } from "./BaselineCard";
import { FixDialog } from "./FixDialog";
import { HealthPrintReport } from "./HealthPrintReport";
import { ScanArea } from "./ScanArea";
import { SpeedPanel } from "./SpeedPanel";
import { StatCards } from "./StatCards";
import { TelemetryCards } from "./TelemetryCards";
import { useGoTo, useTraceTo } from "./navigation";
import { useSpeedTest } from "./useSpeedTest";
import { VerdictPanel } from "./VerdictPanel";

const COPIED_MS = 2000;

/**
 * The health check with its results, actions and dialogs: the pro mode's first page and the
 * check tab of the guided home screen. Leaving it stops the automatic re-check.
 */
export function HealthCheckPanel() {
  const { t } = useTranslation();
  const health = useStore(useHealthStore);
  const { link: speedLink, view: speed } = useSpeedTest();
  const BeamDialog = useHealthNeighbours((s) => s.BeamDialog);
  const goTo = useGoTo();
  const traceTo = useTraceTo();

  const [beamOpen, setBeamOpen] = useState(false);
  const [fixFocus, setFixFocus] = useState<FindingKey | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [shownAt, setShownAt] = useState<Date | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      useHealthStore.getState().stopAuto();
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const { report, error, phase, baseline } = health;
  useEffect(() => {
    if (report) setShownAt(new Date());
  }, [report]);

  const platform = useMemo(() => detectPlatform(), []);
  const findings = useMemo(() => (report ? deriveFindings(report) : []), [report]);
  const groups = useMemo(() => fixesForFindings(report, error, null, platform), [report, error, platform]);
  const healthy = !error && isHealthy(report);
  const scanning = phase === "scanning";
  const ended = phase === "done";
  const changes = useMemo(
    () => (report && baseline ? changedFields(compareToBaseline(baseline.report, report)) : []),
    [report, baseline],
  );

  const scan = useCallback(async () => {
    const speedTest = useHealthNeighbours.getState().speedTest;
    speedTest?.cancel();
    await useHealthStore.getState().run();
    if (useHealthStore.getState().report?.online) void speedTest?.run();
  }, []);

  const markdown = () =>
    buildHealthMarkdown(report, speedLink ? speed.result : null, speed.phase, speed.error, new Date(), speedLink?.rate);

  const copy = async () => {
    if (!report) return;
    try {
      await copyText(markdown());
      setMessage(null);
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      setMessage(t("health.reportMsg.copyFailed"));
    }
  };

  const exportReport = async () => {
    if (!report) return;
    try {
      const written = await saveTextFile(healthReportFileName(new Date()), markdown(), "text/markdown;charset=utf-8");
      setMessage(written ? t("health.reportMsg.saved") : null);
    } catch {
      setMessage(t("health.reportMsg.saveFailed"));
    }
  };

  const receiveBeam = (payload: unknown) => {
    setBeamOpen(false);
    if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return;
    const body = payload as Record<string, unknown>;
    const received = body.report == null ? null : parseHealthReport(body.report);
    const speedResult = body.speedResult == null ? null : parseSpeedResult(body.speedResult);
    if ((body.report != null && !received) || (body.speedResult != null && !speedResult)) {
      setMessage(t("health.reportMsg.invalidBeam"));
      return;
    }
    useHealthStore.setState({ phase: "done", report: received, error: null });
    if (speedResult) useHealthNeighbours.getState().speedTest?.receive(speedResult);
  };

  const onFindingAction = (_key: FindingKey, route: string) => {
    if (route === "/path" && report?.gateway) traceTo(report.gateway);
    else goTo(route);
  };

  const findSwitchPort = () => {
    useHealthNeighbours.getState().armSwitchDiscovery?.(useInterfaceStore.getState().selected);
    goTo("/discovery");
  };

  return (
    <div className="flex flex-col gap-6">
      <ScanArea
        scanning={scanning}
        ended={ended}
        warn={!healthy}
        onScan={() => void scan()}
        onReceive={BeamDialog ? () => setBeamOpen(true) : null}
      />

      {!ended && message && (
        <p role="status" className="no-print text-center text-sm text-on-surface-variant">
          {message}
        </p>
      )}

      {ended && (
        <div className="no-print flex flex-col gap-5 animate-fade-in">
          <VerdictPanel healthy={healthy} findings={findings} groups={groups} onFix={setFixFocus} onAction={onFindingAction} />
          {report && baseline && (
            <BaselineCard baseline={baseline} changes={changes} onClear={() => useHealthStore.getState().clearBaseline()} />
          )}
          {report && (
            <>
              <StatCards report={report} onTrace={traceTo} onGoTo={goTo} onFindSwitchPort={findSwitchPort} />
              <TelemetryCards report={report} fallbackInterface={defaultInterfaceName(platform)} />
            </>
          )}
          {report?.online && speedLink && <SpeedPanel link={speedLink} view={speed} onBreakdown={() => goTo("/speed")} />}
          <ActionRow
            scanning={scanning}
            hasReport={!!report}
            hasBaseline={!!baseline}
            copied={copied}
            onRunAgain={() => void scan()}
            onBeam={BeamDialog ? () => setBeamOpen(true) : null}
            onCopy={() => void copy()}
            onExport={() => void exportReport()}
            onPrint={() => void printPage()}
            onBaseline={() => {
              useHealthStore.getState().saveBaseline();
              setMessage(t("health.reportMsg.baselineSaved"));
            }}
          />
          <AutoRecheck
            interval={health.autoInterval}
            nextRunAt={health.nextRunAt}
            onChange={(s) => useHealthStore.getState().setAutoInterval(s)}
          />
          {message && (
            <p role="status" className="text-sm text-on-surface-variant">
              {message}
            </p>
          )}
          <ToolLinks onGoTo={goTo} />
        </div>
      )}

      {report && shownAt && (
        <HealthPrintReport
          report={report}
          speedResult={speedLink ? speed.result : null}
          speedPhase={speed.phase}
          speedError={speed.error}
          baseline={baseline}
          generatedAt={shownAt}
        />
      )}

      {fixFocus && (
        <FixDialog report={report} error={error} speedResult={speed.result} focus={fixFocus} onClose={() => setFixFocus(null)} />
      )}
      {beamOpen && BeamDialog && (
        <BeamDialog
          type="diagnostics"
          payload={JSON.stringify({ report, speedResult: speedLink ? speed.result : null })}
          onReceive={receiveBeam}
          onClose={() => setBeamOpen(false)}
        />
      )}
    </div>
  );
}

/** The pro mode's index page: the home frame with the health check as its only tab. */
export function HealthCheckPage() {
  return <HomeTabs check={<HealthCheckPanel />} />;
}

export default HealthCheckPage;
