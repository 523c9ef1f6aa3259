import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { CheckCircle2, Lightbulb, Loader2, Router, Wrench, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { Input, Select } from "../../components/ui/input";
import { Field } from "../../components/ui/layout";
import {
  buildDeviceScript,
  fixesForFindings,
  validatePortName,
  type FixDefinition,
  type FixResult,
  type FixRisk,
} from "../../lib/health/fixes";
import { useHealthNeighbours, type TerminalLink, type TerminalView } from "../../lib/health/neighbours";
import type { FindingKey, HealthReport, Severity } from "../../lib/health/types";
import type { SpeedResult } from "../../lib/speed/result";
import { useFixHistoryStore } from "../../stores/fixHistoryStore";
import { useHealthStore } from "../../stores/healthStore";
import { useGoTo } from "./navigation";

const SEVERITY: Record<Severity, "destructive" | "warning" | "info"> = { critical: "destructive", warning: "warning", info: "info" };
const RISK: Record<FixRisk, "info" | "warning" | "destructive"> = { low: "info", medium: "warning", high: "destructive" };

export interface FixDialogProps {
  report: HealthReport | null;
  error: string | null;
  speedResult: SpeedResult | null;
  focus: FindingKey | null;
  onClose: () => void;
}

export function FixDialog({ report, error, speedResult, focus, onClose }: FixDialogProps) {
  const { t } = useTranslation();
  const groups = useMemo(() => {
    const all = fixesForFindings(report, error, speedResult);
    return focus ? all.filter((g) => g.finding.key === focus) : all;
  }, [report, error, speedResult, focus]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  return (
    <div className="no-print fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4" onMouseDown={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="fix-dialog-title"
        className="flex max-h-[85vh] w-full max-w-[42rem] flex-col overflow-hidden rounded-2xl bg-card shadow-md"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <header className="flex items-center gap-3 border-b border-border/60 px-5 py-4">
          <Wrench className="size-5 text-primary" aria-hidden="true" />
          <h2 id="fix-dialog-title" className="text-base font-semibold text-text-heading">
            {t("health.remediationModal.title")}
          </h2>
          <Badge variant="outline">{t("health.remediationModal.badge")}</Badge>
          <Button variant="ghost" size="icon-sm" className="ml-auto" aria-label={t("health.remediationModal.close")} onClick={onClose}>
            <X />
          </Button>
        </header>
        <div className="flex-1 overflow-y-auto px-5 py-4">
          {groups.length === 0 ? (
            <div className="flex flex-col items-center gap-2 py-8 text-center text-sm text-on-surface-variant">
              <CheckCircle2 className="size-8 text-success" aria-hidden="true" />
              {t("health.remediationModal.noIssues")}
            </div>
          ) : (
            <div className="flex flex-col gap-5">
              {groups.map((g) => (
                <section key={g.finding.key} data-group={g.finding.key} className="flex flex-col gap-3">
                  <div className="flex items-center gap-2">
                    <Badge variant={SEVERITY[g.finding.severity]}>
                      {t(`health.remediationModal.severity.${g.finding.severity}`)}
                    </Badge>
                    <span className="font-medium text-on-surface">{t(`health.findings.${g.finding.key}`)}</span>
                  </div>
                  {g.fixes.map((fix, i) =>
                    fix.target === "device" ? <DeviceFixCard key={i} fix={fix} /> : <LocalFixCard key={i} fix={fix} />,
                  )}
                </section>
              ))}
            </div>
          )}
        </div>
        <footer className="flex justify-end border-t border-border/60 px-5 py-3">
          <Button variant="outline" size="sm" onClick={onClose}>
            {t("health.remediationModal.close")}
          </Button>
        </footer>
      </div>
    </div>
  );
}

function CardHead({ fix }: { fix: FixDefinition }) {
  const { t } = useTranslation();
  return (
    <div className="flex items-start justify-between gap-3">
      <div>
        <div className="font-semibold text-on-surface">{fix.title}</div>
        <p className="text-sm text-on-surface-variant">{fix.description}</p>
      </div>
      <Badge variant={RISK[fix.risk]} className="shrink-0">
        {t("health.remediationModal.riskSuffix", { risk: t(`health.remediationModal.risk.${fix.risk}`) })}
      </Badge>
    </div>
  );
}

type LocalState = { step: "idle" } | { step: "confirm" } | { step: "running" } | { step: "done"; result: FixResult };

function LocalFixCard({ fix }: { fix: FixDefinition }) {
  const { t } = useTranslation();
  const [state, setState] = useState<LocalState>({ step: "idle" });
  const applyFix = useFixHistoryStore((s) => s.applyFix);

  const confirm = async () => {
    setState({ step: "running" });
    const result = await applyFix(fix);
    setState({ step: "done", result });
  };

  return (
    <Card data-fix={fix.id} className="flex flex-col gap-3 p-4 ring-1 ring-border/60">
      <CardHead fix={fix} />
      {fix.kind === "advisory" && (
        <p className="flex gap-2 text-sm text-on-surface">
          <Lightbulb className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden="true" />
          {fix.advice}
        </p>
      )}
      {fix.preview && (
        <div className="flex flex-col gap-1">
          <code className="select-text whitespace-pre-wrap break-all rounded-lg bg-surface-container px-3 py-2 font-mono text-xs text-on-surface">
            {fix.preview.display}
          </code>
          {fix.preview.elevated && <p className="text-xs text-on-surface-variant">{t("health.remediationModal.elevatedWarning")}</p>}
        </div>
      )}
      {fix.kind === "applicable" && state.step === "idle" && (
        <Button size="sm" className="self-start" onClick={() => setState({ step: "confirm" })}>
          {t("health.remediationModal.applyFix")}
        </Button>
      )}
      {state.step === "confirm" && (
        <div className="flex flex-col gap-2 rounded-lg bg-warning/10 p-3 ring-1 ring-warning/40">
          {fix.caution && <p className="text-sm font-medium text-warning">{fix.caution}</p>}
          <p className="text-sm text-on-surface">
            {fix.preview?.elevated ? t("health.remediationModal.confirmPromptElevated") : t("health.remediationModal.confirmPrompt")}
          </p>
          <div className="flex gap-2">
            <Button size="sm" variant="outline" onClick={() => setState({ step: "idle" })}>
              {t("health.remediationModal.cancel")}
            </Button>
            <Button size="sm" variant={fix.risk === "high" ? "destructive" : "primary"} onClick={() => void confirm()}>
              {t("health.remediationModal.confirm")}
            </Button>
          </div>
        </div>
      )}
      {state.step === "running" && (
        <p className="flex items-center gap-2 text-sm text-on-surface-variant">
          <Loader2 className="size-4 animate-spin" aria-hidden="true" />
          {t("health.remediationModal.applying")}
        </p>
      )}
      {state.step === "done" && <FixOutcome result={state.result} onRetry={() => setState({ step: "idle" })} />}
    </Card>
  );
}

function FixOutcome({ result, onRetry }: { result: FixResult; onRetry: () => void }) {
  const { t } = useTranslation();
  const output = [result.stdout, result.stderr].filter((s) => s !== "").join("\n");
  return (
    <div className="flex flex-col gap-2" data-outcome={result.success ? "applied" : "failed"}>
      <div className="flex items-center gap-2">
        <Badge variant={result.success ? "success" : "destructive"}>
          {result.success ? t("health.remediationModal.applied") : t("health.remediationModal.failed")}
        </Badge>
        {result.exitCode != null && (
          <span className="font-mono text-xs text-muted-foreground">
            {t("health.remediationModal.exitCode", { code: result.exitCode })}
          </span>
        )}
      </div>
      {output && (
        <pre className="max-h-40 overflow-auto whitespace-pre-wrap break-all rounded-lg bg-surface-container px-3 py-2 font-mono text-xs text-on-surface">
          {output}
        </pre>
      )}
      {result.success ? (
        <Button size="sm" variant="outline" className="self-start" onClick={() => void useHealthStore.getState().run()}>
          {t("health.remediationModal.rerunHealthCheck")}
        </Button>
      ) : (
        <Button size="sm" variant="outline" className="self-start" onClick={onRetry}>
          {t("health.remediationModal.tryAgain")}
        </Button>
      )}
    </div>
  );
}

const LOCKED: TerminalView = { unlocked: false, connections: [] };

function useTerminal(link: TerminalLink | null): TerminalView {
  const source = useMemo(
    () =>
      link
        ? { subscribe: (fn: () => void) => link.subscribe(fn), get: () => link.getState() }
        : { subscribe: () => () => undefined, get: () => LOCKED },
    [link],
  );
  return useSyncExternalStore(source.subscribe, source.get);
}

function DeviceFixCard({ fix }: { fix: FixDefinition }) {
  const { t } = useTranslation();
  const goTo = useGoTo();
  const link = useHealthNeighbours((s) => s.terminal);
  const terminal = useTerminal(link);
  const [open, setOpen] = useState(false);
  const [connectionId, setConnectionId] = useState("");
  const [port, setPort] = useState("");

  useEffect(() => {
    link?.refreshVaultStatus();
  }, [link]);

  const needsPort = fix.device!.needsPort;
  const portError = needsPort && port.trim() !== "" ? validatePortName(port) : null;
  const portOk = !needsPort || validatePortName(port) === null;
  const script = buildDeviceScript(fix, port.trim() === "" ? "{{port}}" : port.trim());
  const ready = terminal.unlocked && terminal.connections.length > 0;

  const apply = () => {
    const connection = terminal.connections.find((c) => c.id === connectionId);
    if (!link || !connection || !portOk) return;
    const final = buildDeviceScript(fix, port.trim());
    const commands = final.steps.map((s) => s.send).join("; ");
    const history = useFixHistoryStore.getState();
    const entryId = history.recordDeviceFix(fix, `${connection.name} (${connection.host})`, commands);
    link.launchRemediation(connection.id, final, (completed, reason) =>
      useFixHistoryStore.getState().settleDeviceFix(entryId, completed, reason),
    );
    goTo("/terminal");
  };

  return (
    <Card data-fix={fix.id} className="flex flex-col gap-3 p-4 ring-1 ring-border/60">
      <CardHead fix={fix} />
      <p className="flex gap-2 text-sm text-warning">
        <Router className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        {fix.caution ?? t("health.remediationModal.deviceCautionDefault")}
      </p>
      <pre className="whitespace-pre-wrap break-all rounded-lg bg-surface-container px-3 py-2 font-mono text-xs text-on-surface">
        {script.steps.map((s) => s.send).join("\n")}
      </pre>
      {!ready ? (
        <div className="flex flex-col gap-2 rounded-lg bg-surface-container-low p-3">
          <p className="text-sm text-on-surface-variant">{t("health.remediationModal.deviceVaultPrompt")}</p>
          <Button size="sm" variant="outline" className="self-start" onClick={() => goTo("/terminal")}>
            {t("health.remediationModal.openTerminal")}
          </Button>
        </div>
      ) : !open ? (
        <Button size="sm" className="self-start" onClick={() => setOpen(true)}>
          {t("health.remediationModal.setUpFix")}
        </Button>
      ) : (
        <div className="flex flex-col gap-3">
          <Field label={t("health.remediationModal.device")} htmlFor={`device-${fix.id}`}>
            <Select id={`device-${fix.id}`} value={connectionId} onChange={(e) => setConnectionId(e.target.value)}>
              <option value="">{t("health.remediationModal.selectConnection")}</option>
              {terminal.connections.map((c) => (
                <option key={c.id} value={c.id}>
                  {`${c.name} · ${c.host}:${c.port} (${c.protocol})`}
                </option>
              ))}
            </Select>
          </Field>
          {needsPort && (
            <Field label={t("health.remediationModal.port")} htmlFor={`port-${fix.id}`}>
              <Input
                id={`port-${fix.id}`}
                mono
                spellCheck={false}
                placeholder={t("health.remediationModal.portPlaceholder")}
                value={port}
                onChange={(e) => setPort(e.target.value)}
              />
              {portError && <p className="text-xs text-destructive">{portError}</p>}
            </Field>
          )}
          <p className="text-xs text-on-surface-variant">{t("health.remediationModal.deviceNote")}</p>
          <div className="flex gap-2">
            <Button size="sm" variant="outline" onClick={() => setOpen(false)}>
              {t("health.remediationModal.cancel")}
            </Button>
            <Button size="sm" variant="destructive" disabled={!connectionId || !portOk} onClick={apply}>
              {t("health.remediationModal.applyOnDevice")}
            </Button>
          </div>
        </div>
      )}
    </Card>
  );
}

