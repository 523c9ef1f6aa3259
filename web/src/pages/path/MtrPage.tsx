import { useEffect, useState, useSyncExternalStore, type FormEvent } from "react";
import { AlertTriangle, Download, FileText, History, Play, Radio, Route, Save, ShieldAlert, Square, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useShallow } from "zustand/react/shallow";
import { shallow } from "zustand/shallow";
import { BeamModal } from "../../components/beam/BeamModal";
import { ReportFooter, ReportHeader, ReportKeyTiles, ReportSectionTitle } from "../../components/report/ReportFrame";
import { Button } from "../../components/ui/button";
import { Card, StatusDot } from "../../components/ui/card";
import { Input, Select } from "../../components/ui/input";
import { EmptyState, PageContainer } from "../../components/ui/layout";
import { errorText, isDesktop } from "../../lib/bridge";
import { fixIcmpFirewall } from "../../lib/commands/system";
import { printPage, saveTextFile } from "../../lib/export";
import { checkFirewallRule, initialFirewallReadiness, isWindowsAgent, needsFirewallPreparation, prepareFirewallRule } from "../../lib/mtr/firewall";
import { allHopsTimedOut, hopsCsv, hopsCsvFileName } from "../../lib/mtr/format";
import { MTR_PROTOCOLS, type MtrProtocol } from "../../lib/mtr/types";
import { shortLocalDate, useMtrStore, type MtrState } from "../../stores/mtrStore";
import { HistoryPanel } from "./HistoryPanel";
import { HopListing } from "./HopListing";
import { LatencyChart } from "./LatencyChart";

export const FIREWALL_FAILURE_HINT = ". Try clicking 'Fix Firewall' manually.";

export default function MtrPage() {
  const { t } = useTranslation();
  // Each field on its own: a round changes the hops, the chart's points and the round number,
  // and only the parts that show those are drawn again.
  const s = useMtrStore(
    useShallow((st) => ({
      target: st.target,
      protocol: st.protocol,
      maxTtl: st.maxTtl,
      running: st.running,
      viewingHistory: st.viewingHistory,
      started: st.round > 0,
      // A saved trace's round count: it never changes while one is shown.
      historyRound: st.viewingHistory ? st.round : 0,
      error: st.error,
      hasHops: st.hops.length > 0,
      allTimedOut: !st.running && allHopsTimedOut(st.hops),
      setTarget: st.setTarget,
      setProtocol: st.setProtocol,
      setMaxTtl: st.setMaxTtl,
      closeHistory: st.closeHistory,
    })),
  );
  const [historyOpen, setHistoryOpen] = useState(false);
  const [beamOpen, setBeamOpen] = useState(false);
  const [firewallReady, setFirewallReady] = useState(initialFirewallReadiness);
  const [ttlText, setTtlText] = useState(String(s.maxTtl));
  const windows = isWindowsAgent();

  useEffect(() => {
    if (windows && isDesktop()) {
      void checkFirewallRule().then((present) => {
        if (present !== null) setFirewallReady(present);
      });
    }
    return () => {
      // leaving the page ends the trace
      if (useMtrStore.getState().running) void useMtrStore.getState().stop();
    };
  }, [windows]);

  // A saved trace brings its own TTL: show it.
  useEffect(() => {
    setTtlText((text) => (Number(text) === s.maxTtl ? text : String(s.maxTtl)));
  }, [s.maxTtl]);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    const store = useMtrStore.getState();
    if (store.running) {
      await store.stop();
      return;
    }
    if (needsFirewallPreparation(firewallReady)) {
      const prepared = await prepareFirewallRule();
      if (!prepared.ok) {
        store.setError({ message: `Could not apply ICMP firewall rule: ${prepared.failure}${FIREWALL_FAILURE_HINT}`, needsPrivilege: false });
        return;
      }
      setFirewallReady(true);
    }
    await store.start(false);
  };

  const locked = s.running || s.viewingHistory;
  const hasHops = s.hasHops;

  return (
    <PageContainer width="wide">
      <div className="flex gap-6">
        <div className="flex min-w-0 flex-1 flex-col gap-4">
          <form onSubmit={submit} className="no-print">
            <Card className="flex flex-wrap items-end gap-3 p-4">
              <label className="flex min-w-[16rem] flex-1 flex-col gap-1.5">
                <span className="eyebrow">{t("mtr.form.target")}</span>
                <Input
                  mono
                  spellCheck={false}
                  placeholder="192.0.2.1 or example.com"
                  value={s.target}
                  disabled={locked}
                  onChange={(e) => s.setTarget(e.target.value)}
                />
              </label>
              <label className="flex w-28 flex-col gap-1.5">
                <span className="eyebrow">{t("mtr.form.protocol")}</span>
                <Select value={s.protocol} disabled={locked} onChange={(e) => s.setProtocol(e.target.value as MtrProtocol)}>
                  {MTR_PROTOCOLS.map((p) => (
                    <option key={p} value={p}>
                      {p.toUpperCase()}
                    </option>
                  ))}
                </Select>
              </label>
              <label className="flex w-24 flex-col gap-1.5">
                <span className="eyebrow">{t("mtr.form.maxTtl")}</span>
                <Input
                  type="number"
                  min={1}
                  max={255}
                  value={ttlText}
                  disabled={locked}
                  onChange={(e) => {
                    setTtlText(e.target.value);
                    const n = Number(e.target.value);
                    if (!Number.isNaN(n)) s.setMaxTtl(n);
                  }}
                />
              </label>
              <Button variant="outline" title={t("mtr.buttons.beamTooltip")} aria-pressed={beamOpen} onClick={() => setBeamOpen((o) => !o)}>
                <Radio />
                {t("mtr.buttons.beam")}
              </Button>
              <Button variant="outline" title={t("mtr.buttons.historyTooltip")} aria-pressed={historyOpen} onClick={() => setHistoryOpen((o) => !o)}>
                <History />
                {t("mtr.buttons.history")}
              </Button>
              <Button type="submit" variant={s.running ? "destructive" : "primary"} disabled={s.viewingHistory}>
                {s.running ? <Square /> : <Play />}
                {s.running ? t("mtr.buttons.stop") : t("mtr.buttons.start")}
              </Button>
            </Card>
          </form>

          {(s.running || s.started || s.viewingHistory) && <StatusLine onBeam={() => setBeamOpen(true)} />}
          {s.viewingHistory && (
            <Card className="no-print flex items-center justify-between gap-3 bg-surface-container-low px-4 py-3">
              <div className="flex items-center gap-2 text-sm text-on-surface">
                <StatusDot status="idle" />
                {t("mtr.historyBanner.viewing", { target: s.target, round: s.historyRound })}
              </div>
              <Button size="sm" variant="outline" onClick={() => s.closeHistory()}>
                <X />
                {t("mtr.historyBanner.close")}
              </Button>
            </Card>
          )}

          {s.error && <ErrorBanner windows={windows} />}
          {s.allTimedOut && <TimedOutBanner windows={windows} />}

          {!hasHops && !s.error && (
            <Card className="p-2">
              {s.running ? (
                <EmptyState icon={<Route />} title={t("mtr.emptyState.waitingTitle")} description={t("mtr.emptyState.waitingDescription")} />
              ) : (
                <EmptyState
                  icon={<Route />}
                  title={t("mtr.emptyState.readyTitle")}
                  description={t("mtr.emptyState.readyDescription")}
                  action={
                    !s.viewingHistory && (
                      <Button onClick={() => void useMtrStore.getState().start(false)}>
                        <Play />
                        {t("mtr.emptyState.startTrace")}
                      </Button>
                    )
                  }
                />
              )}
            </Card>
          )}

          {hasHops && <TraceView />}
        </div>
        {historyOpen && <HistoryPanel onClose={() => setHistoryOpen(false)} />}
      </div>
      {beamOpen && (
        <BeamModal
          type="diagnostics"
          payload={tracePayload()}
          onClose={() => setBeamOpen(false)}
          onImport={(data) => {
            useMtrStore.getState().importTrace(data);
            setBeamOpen(false);
          }}
        />
      )}
    </PageContainer>
  );
}

/** The trace as it stands, for sharing. */
function tracePayload(): string {
  const s = useMtrStore.getState();
  return JSON.stringify({ target: s.target, targetIp: s.targetIp, protocol: s.protocol, maxTtl: s.maxTtl, round: s.round, hops: s.hops });
}

// The chart and the listing are drawn at most this often: a short path finishes several rounds a
// second, more than anyone reads, and each drawing costs the page more than the round itself.
export const TRACE_DRAW_MS = 1000;

const traceFields = (st: MtrState) => ({
  hops: st.hops,
  history: st.history,
  running: st.running,
  target: st.target,
  targetIp: st.targetIp,
  protocol: st.protocol,
  round: st.round,
});

/**
 * The trace as the page draws it: while it runs, taken at most once a second (at once after a
 * quiet second). The status line, the chart and the listing all draw from this one copy, so that
 * a round costs the page one drawing at most, and they always show the same round.
 */
function traceDrawing() {
  let fields = traceFields(useMtrStore.getState());
  const listeners = new Set<() => void>();
  let unsubscribe: (() => void) | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let last = 0;
  const refresh = () => {
    const next = traceFields(useMtrStore.getState());
    if (shallow(fields, next)) return false;
    fields = next;
    return true;
  };
  const take = () => {
    timer = undefined;
    const shown = fields.round;
    if (!refresh()) return;
    // Only a drawn round starts the wait: a new trace's first round shows at once.
    if (fields.round !== shown) last = fields.round > 0 ? Date.now() : 0;
    for (const listener of [...listeners]) listener();
  };
  const follow = (st: MtrState) => {
    // Only a running trace's rounds wait; anything else (a saved trace, the stop) is drawn at once.
    if (!st.running) {
      clearTimeout(timer);
      take();
      return;
    }
    if (timer !== undefined) return;
    const wait = last + TRACE_DRAW_MS - Date.now();
    if (wait <= 0) take();
    else timer = setTimeout(take, wait);
  };
  return {
    subscribe(listener: () => void) {
      listeners.add(listener);
      if (listeners.size === 1) {
        take();
        unsubscribe = useMtrStore.subscribe(follow);
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size > 0) return;
        unsubscribe?.();
        last = 0;
        unsubscribe = undefined;
        clearTimeout(timer);
        timer = undefined;
      };
    },
    snapshot() {
      // Nobody follows the store: what it holds now is what a first drawing shows.
      if (listeners.size === 0) refresh();
      return fields;
    },
  };
}

const drawing = traceDrawing();

function useTraceFields(): ReturnType<typeof traceFields> {
  return useSyncExternalStore(drawing.subscribe, drawing.snapshot);
}

// Made once: a formatter costs more to make than to use, and the print frame is drawn each second.
let stampFormat: Intl.DateTimeFormat | undefined;
const printStamp = () => (stampFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" })).format(new Date());

/** The chart and the hop listing (and their print frame): the parts that change every round. */
function TraceView() {
  const { t } = useTranslation();
  const { hops, history, running, target, targetIp, protocol, round } = useTraceFields();
  const stamp = printStamp();
  return (
    <>
      <div className="hidden print:block">
        <ReportHeader title={t("mtr.print.reportTitle")} stamp={stamp} />
        <ReportKeyTiles
          tiles={[
            { label: t("mtr.print.targetHost"), value: target },
            { label: t("mtr.print.resolvedIp"), value: targetIp ?? "—" },
            { label: t("mtr.print.protocol"), value: protocol.toUpperCase() },
            { label: t("mtr.print.roundsCompleted"), value: String(round) },
          ]}
        />
        <ReportSectionTitle title={t("mtr.print.hopByHopAnalysis")} />
      </div>
      <LatencyChart points={history} />
      <HopListing
        title={t("mtr.hopTerminal.title")}
        hops={hops}
        waiting={running ? t("mtr.hopTerminal.waiting") : null}
        unreachableMark={t("mtr.hopTerminal.unreachable")}
        followEnd
      />
      <div className="hidden print:block">
        <ReportFooter stamp={stamp} />
      </div>
    </>
  );
}

function StatusLine({ onBeam }: { onBeam: () => void }) {
  const { t } = useTranslation();
  const { running, viewingHistory, hasHops, target } = useMtrStore(
    useShallow((st) => ({
      running: st.running,
      viewingHistory: st.viewingHistory,
      hasHops: st.hops.length > 0,
      target: st.target,
    })),
  );
  // The round as the chart and the listing show it.
  const { targetIp, round } = useTraceFields();
  const [naming, setNaming] = useState<string | null>(null);

  const exportCsv = async () => {
    try {
      await saveTextFile(hopsCsvFileName(target), hopsCsv(useMtrStore.getState().hops), "text/csv;charset=utf-8");
    } catch (err) {
      console.error("CSV export failed", err);
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex items-center gap-2 text-sm text-on-surface" role="status">
          {/* A steady dot: an endless pulse would redraw the page every frame for the whole trace. */}
          <StatusDot status={running ? "live" : "idle"} />
          <span className="font-semibold">
            {viewingHistory ? t("mtr.status.viewingHistory") : running ? t("mtr.status.tracing") : t("mtr.status.stopped")}
          </span>
          {targetIp && <span className="font-mono text-on-surface-variant">{targetIp}</span>}
          <span className="text-on-surface-variant">{t("mtr.status.round", { n: round })}</span>
        </div>
        {hasHops && (
          <div className="no-print flex flex-wrap items-center gap-2">
            {!viewingHistory && (
              <Button size="sm" variant="outline" onClick={() => setNaming(`Trace to ${target} (${shortLocalDate()})`)}>
                <Save />
                {t("mtr.toolbar.saveTrace")}
              </Button>
            )}
            <Button size="sm" variant="outline" onClick={onBeam}>
              <Radio />
              {t("mtr.toolbar.beamTrace")}
            </Button>
            <Button size="sm" variant="outline" onClick={() => void exportCsv()}>
              <Download />
              {t("mtr.toolbar.exportCsv")}
            </Button>
            <Button size="sm" variant="outline" onClick={() => void printPage().catch((err) => console.error("Printing failed", err))}>
              <FileText />
              {t("mtr.toolbar.exportPdf")}
            </Button>
          </div>
        )}
      </div>
      {naming !== null && !viewingHistory && (
        <form
          className="no-print flex items-center gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (!naming.trim()) return;
            useMtrStore.getState().saveTrace(naming.trim());
            setNaming(null);
          }}
        >
          <Input
            required
            autoFocus
            className="h-9 max-w-md"
            placeholder={t("mtr.toolbar.traceNamePlaceholder")}
            value={naming}
            onChange={(e) => setNaming(e.target.value)}
          />
          <Button size="sm" type="submit">
            {t("mtr.toolbar.save")}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setNaming(null)}>
            {t("mtr.toolbar.cancel")}
          </Button>
        </form>
      )}
    </div>
  );
}

function ErrorBanner({ windows }: { windows: boolean }) {
  const { t } = useTranslation();
  const error = useMtrStore((s) => s.error)!;
  return (
    <Card role="alert" className="border-l-2 border-destructive/60 bg-destructive/5 p-4">
      <div className="flex items-start gap-3">
        <AlertTriangle className="mt-0.5 size-4 shrink-0 text-destructive" aria-hidden="true" />
        <div className="min-w-0 flex-1 text-sm">
          <div className="font-semibold text-destructive">{t("mtr.error.traceFailed")}</div>
          <p className="break-words text-on-surface">{error.message}</p>
          {error.needsPrivilege && (
            <>
              <p className="mt-2 text-on-surface-variant">
                {t("mtr.error.needsPrivilegePrefix")} {windows ? t("mtr.error.privilegeWindows") : t("mtr.error.privilegeUnix")}
              </p>
              {/* Off Windows the backend has already fallen back to the unprivileged engine by itself. */}
              {windows && (
                <Button size="sm" variant="outline" className="mt-3" onClick={() => void useMtrStore.getState().start(true)}>
                  {t("mtr.error.tryUnprivileged")}
                </Button>
              )}
            </>
          )}
        </div>
      </div>
    </Card>
  );
}

function TimedOutBanner({ windows }: { windows: boolean }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);

  const fix = async () => {
    if (!isDesktop()) return;
    setBusy(true);
    try {
      await fixIcmpFirewall();
      setOutcome({ ok: true, text: t("mtr.firewall.ruleAdded") });
    } catch (err) {
      setOutcome({ ok: false, text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card className="no-print border-l-2 border-warning/60 bg-warning/5 p-4" data-testid="timed-out-banner">
      <div className="flex items-start gap-3">
        <ShieldAlert className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden="true" />
        <div className="min-w-0 flex-1 text-sm">
          <div className="font-semibold text-on-surface">{windows ? t("mtr.firewall.windowsTitle") : t("mtr.firewall.unixTitle")}</div>
          <p className="text-on-surface-variant">{windows ? t("mtr.firewall.windowsDescription") : t("mtr.firewall.unixDescription")}</p>
          {outcome && <p className={outcome.ok ? "mt-2 text-success" : "mt-2 text-destructive"}>{outcome.text}</p>}
          {windows && !outcome?.ok && (
            <Button size="sm" variant="outline" className="mt-3" loading={busy} onClick={() => void fix()}>
              {busy ? t("mtr.firewall.applying") : t("mtr.firewall.fixFirewall")}
            </Button>
          )}
        </div>
      </div>
    </Card>
  );
}
