import { useEffect, useRef, useState } from "react";
import { Play, Route, ShieldAlert, Square } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card, StatusDot } from "../../components/ui/card";
import { Input, Select } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { errorText, isDesktop } from "../../lib/bridge";
import { stopMtr, type MtrOptions } from "../../lib/commands/mtr";
import { fixIcmpFirewall } from "../../lib/commands/system";
import { releaseBorrowedMtr, startBorrowedMtr, type MtrBorrower } from "../../stores/mtrStore";
import { displayedRound, roundLimitReached, ROUND_LIMITS } from "../../lib/diagnostics/probes";
import { checkFirewallRule, initialFirewallReadiness, isWindowsAgent, prepareFirewallRule } from "../../lib/mtr/firewall";
import { allHopsTimedOut, sanitizeHops } from "../../lib/mtr/format";
import type { MtrHop, MtrProtocol, MtrUpdate } from "../../lib/mtr/types";
import { HopListing } from "../path/HopListing";

const PROTOCOL_CHOICES: ReadonlyArray<[MtrProtocol, string]> = [
  ["udp", "UDP"],
  ["icmp", "ICMP"],
  ["tcp", "TCP"],
];
const ROUND_LABEL: Record<number, string> = {
  5: "diagnostics.traceroute.round5",
  10: "diagnostics.traceroute.round10",
  20: "diagnostics.traceroute.round20",
  0: "diagnostics.traceroute.roundContinuous",
};

/** A bounded path trace of its own, on the backend's single MTR session. */
export function TracerouteTab() {
  const { t } = useTranslation();
  const windows = isWindowsAgent();
  const [target, setTarget] = useState("one.one.one.one");
  const [protocol, setProtocol] = useState<MtrProtocol>("icmp");
  const [limit, setLimit] = useState(10);
  const [running, setRunning] = useState(false);
  const [hops, setHops] = useState<MtrHop[]>([]);
  const [round, setRound] = useState(0);
  const [address, setAddress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [needsPrivilege, setNeedsPrivilege] = useState(false);
  const [unprivilegedRun, setUnprivilegedRun] = useState(false);
  const [firewallReady, setFirewallReady] = useState(initialFirewallReadiness);
  const [fixBusy, setFixBusy] = useState(false);
  const [fixOutcome, setFixOutcome] = useState<{ ok: boolean; text: string } | null>(null);

  // The run reads the values chosen before its start through these.
  const protocolRef = useRef(protocol);
  const limitRef = useRef(limit);
  const targetRef = useRef(target);
  const unprivilegedRef = useRef(false);
  protocolRef.current = protocol;
  limitRef.current = limit;
  targetRef.current = target;

  useEffect(() => {
    if (!windows || !isDesktop()) {
      setFirewallReady(true);
      return;
    }
    void checkFirewallRule().then((present) => {
      if (present !== null) setFirewallReady(present);
    });
  }, [windows]);

  // One run: from running turning true until it turns false or the tab goes away. The MTR store
  // owns the backend's session and hands this run its events alone.
  useEffect(() => {
    if (!running) return;
    if (!isDesktop()) {
      setRunning(false);
      return;
    }
    let active = true;
    const end = () => {
      if (active) setRunning(false);
    };
    const owner: MtrBorrower = {
      update(payload) {
        if (!active) return;
        const update = (payload ?? {}) as Partial<MtrUpdate>;
        const r = typeof update.round === "number" ? update.round : 0;
        const lim = limitRef.current;
        setHops(sanitizeHops(update.hops));
        setRound(displayedRound(r, lim));
        if (roundLimitReached(r, lim)) void stopMtr().catch(() => undefined);
      },
      error(payload) {
        if (!active) return;
        setError(payload.message);
        setNeedsPrivilege(payload.needsPrivilege);
        end();
      },
      stopped: end,
    };

    const options: MtrOptions = { protocol: protocolRef.current };
    if (unprivilegedRef.current) options.unprivileged = true;
    startBorrowedMtr(owner, targetRef.current.trim(), options).then(
      (resolved) => {
        if (active) setAddress(resolved);
      },
      (err: unknown) => {
        if (!active) return;
        setError(errorText(err));
        end();
      },
    );

    return () => {
      active = false;
      releaseBorrowedMtr(owner);
    };
  }, [running]);

  const start = async (unprivileged: boolean) => {
    if (running) return;
    if (windows && !unprivileged && !firewallReady) {
      const prepared = await prepareFirewallRule();
      if (!prepared.ok) {
        setError(`Could not apply ICMP firewall rule: ${prepared.failure}. Try clicking 'Fix Windows Firewall' manually.`);
        return;
      }
      setFirewallReady(true);
    }
    unprivilegedRef.current = unprivileged;
    setUnprivilegedRun(unprivileged);
    setHops([]);
    setError(null);
    setNeedsPrivilege(false);
    setRound(0);
    setAddress(null);
    setRunning(true);
  };

  // Ending the run releases the session, which stops it.
  const stop = () => setRunning(false);

  const fixFirewall = async () => {
    setFixBusy(true);
    try {
      await fixIcmpFirewall();
      setFixOutcome({ ok: true, text: t("diagnostics.traceroute.firewallFixed") });
    } catch (err) {
      setFixOutcome({ ok: false, text: errorText(err) });
    } finally {
      setFixBusy(false);
    }
  };

  const timedOut = !running && round > 0 && allHopsTimedOut(hops) && !needsPrivilege && !unprivilegedRun;

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-[1fr_8rem_10rem_auto] md:items-start">
          <Field label={t("diagnostics.traceroute.targetLabel")} hint={t("diagnostics.traceroute.targetHint")} htmlFor="trace-target">
            <Input
              id="trace-target"
              mono
              spellCheck={false}
              placeholder="cloudflare.com · 8.8.8.8"
              value={target}
              disabled={running}
              onChange={(e) => setTarget(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !running) void start(false);
              }}
            />
          </Field>
          <Field label={t("diagnostics.traceroute.protocolLabel")} htmlFor="trace-protocol">
            <Select id="trace-protocol" value={protocol} disabled={running} onChange={(e) => setProtocol(e.target.value as MtrProtocol)}>
              {PROTOCOL_CHOICES.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </Select>
          </Field>
          <Field label={t("diagnostics.traceroute.roundsLabel")} htmlFor="trace-rounds">
            <Select id="trace-rounds" value={limit} disabled={running} onChange={(e) => setLimit(Number(e.target.value))}>
              {ROUND_LIMITS.map((n) => (
                <option key={n} value={n}>
                  {t(ROUND_LABEL[n])}
                </option>
              ))}
            </Select>
          </Field>
          {running ? (
            <Button variant="destructive" className="md:mt-[1.6rem]" onClick={stop}>
              <Square />
              {t("diagnostics.traceroute.stopButton")}
            </Button>
          ) : (
            <Button className="md:mt-[1.6rem]" onClick={() => void start(false)}>
              <Play />
              {t("diagnostics.traceroute.traceButton")}
            </Button>
          )}
        </div>
      </Card>

      {(running || round > 0) && (
        <div className="flex items-center gap-2 text-sm text-on-surface" role="status">
          <StatusDot status={running ? "live" : "idle"} pulse={running} />
          <span className="font-semibold">
            {running ? t("diagnostics.traceroute.statusRunning") : t("diagnostics.traceroute.statusComplete")}
          </span>
          <span className="text-on-surface-variant">
            {t("diagnostics.traceroute.statusRound")} {round}
            {limit > 0 && ` / ${limit}`}
          </span>
          {address && <span className="font-mono text-on-surface-variant">{address}</span>}
        </div>
      )}

      {needsPrivilege && (
        <Card className="border-l-2 border-warning/60 bg-warning/5 p-4">
          <div className="flex items-start gap-3">
            <ShieldAlert className="mt-0.5 size-4 shrink-0 text-warning" aria-hidden="true" />
            <div className="text-sm">
              <div className="font-semibold text-on-surface">{t("diagnostics.traceroute.privilegeTitle")}</div>
              <p className="text-on-surface-variant">
                {windows ? t("diagnostics.traceroute.privilegeWindowsDesc") : t("diagnostics.traceroute.privilegeDesc")}
              </p>
              {error && <p className="mt-1 break-words font-mono text-xs text-muted-foreground">{error}</p>}
              {/* Off Windows the backend has already fallen back to the unprivileged engine by itself. */}
              {windows && (
                <Button size="sm" variant="outline" className="mt-3" onClick={() => void start(true)}>
                  {t("diagnostics.traceroute.retryUnprivileged")}
                </Button>
              )}
            </div>
          </div>
        </Card>
      )}

      {timedOut && (
        <Card className="border-l-2 border-warning/60 bg-warning/5 p-4" data-testid="trace-timed-out">
          <div className="text-sm">
            <div className="font-semibold text-on-surface">{t("diagnostics.traceroute.noHopsTitle")}</div>
            <p className="text-on-surface-variant">
              {windows ? t("diagnostics.traceroute.firewallWindowsDesc") : t("diagnostics.traceroute.unixDesc")}
            </p>
            {fixOutcome && <p className={fixOutcome.ok ? "mt-2 text-success" : "mt-2 text-destructive"}>{fixOutcome.text}</p>}
            {windows && !fixOutcome?.ok && (
              <Button size="sm" variant="outline" className="mt-3" loading={fixBusy} onClick={() => void fixFirewall()}>
                {fixBusy ? t("diagnostics.traceroute.applying") : t("diagnostics.traceroute.fixFirewall")}
              </Button>
            )}
            {!windows && (
              <Button size="sm" variant="outline" className="mt-3" onClick={() => void start(true)}>
                {t("diagnostics.traceroute.retryUnprivileged")}
              </Button>
            )}
          </div>
        </Card>
      )}

      {error && !needsPrivilege && <ErrorCard message={error} />}

      {hops.length > 0 && <HopListing title={t("diagnostics.traceroute.outputTitle")} hops={hops} />}

      {hops.length === 0 && running && (
        <Card className="p-2">
          <EmptyState icon={<Route />} title={t("diagnostics.traceroute.tracingTitle")} description={t("diagnostics.traceroute.tracingDescription")} />
        </Card>
      )}
      {hops.length === 0 && !running && !error && (
        <Card className="p-2">
          <EmptyState icon={<Route />} title={t("diagnostics.traceroute.idleTitle")} description={t("diagnostics.traceroute.idleDescription")} />
        </Card>
      )}
    </div>
  );
}
