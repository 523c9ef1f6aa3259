import type { ReactNode } from "react";
import { AlertTriangle, CheckCircle2, Gauge, HeartPulse, Route, XCircle } from "lucide-react";
import { Badge, CopyButton } from "../../components/ui";
import { cn } from "../../lib/cn";
import { buildHealthMarkdown } from "../../lib/health/markdown";
import { formatStamp } from "../../lib/health/format";
import { EMPTY_SPEED_RESULT, type SpeedResult } from "../../lib/speed/result";
import type { CheckOutcome, CheckResult } from "../../lib/remote/protocol";
import type { MtrHop } from "../../lib/mtr/types";

const DASH = "—";
const ms = (v: number | null | undefined) => (v == null ? DASH : `${Math.round(v)} ms`);
const mbps = (v: number | null | undefined) => (v == null ? DASH : `${v < 100 ? v.toFixed(1) : v.toFixed(0)} Mbps`);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const TASK_ICONS = { health: HeartPulse, speed: Gauge, mtr: Route } as const;

const TITLES: Record<CheckOutcome["kind"], string> = { health: "Health check", speed: "Speed test", mtr: "Path trace", error: "Could not run" };

function Tile({ label, children, tone }: { label: string; children: ReactNode; tone?: "success" | "error" }) {
  return (
    <div className="rounded-lg bg-surface-container-low px-3 py-2">
      <div className="eyebrow text-[0.625rem]">{label}</div>
      <div className={cn("truncate text-sm font-semibold tnum text-on-surface", tone === "success" && "text-success", tone === "error" && "text-destructive")}>
        {children}
      </div>
    </div>
  );
}

function SpeedTiles({ speed }: { speed: SpeedResult }) {
  return (
    <>
      <Tile label="Download">{mbps(speed.downMbps)}</Tile>
      <Tile label="Upload">{mbps(speed.upMbps)}</Tile>
    </>
  );
}

function HealthBody({ outcome }: { outcome: Extract<CheckOutcome, { kind: "health" }> }) {
  const { report, speed, verdict, issues } = outcome;
  const markdown = () =>
    buildHealthMarkdown(report, speed ?? EMPTY_SPEED_RESULT, speed ? "done" : "idle", null, new Date());
  const hasSpeed = speed && (speed.downMbps != null || speed.upMbps != null);
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        {verdict === "healthy" ? (
          <span className="flex items-center gap-2 text-sm font-medium text-success">
            <CheckCircle2 className="size-4" aria-hidden="true" />
            Network looks healthy
          </span>
        ) : (
          <span className="flex items-center gap-2 text-sm font-medium text-warning">
            <AlertTriangle className="size-4" aria-hidden="true" />
            Found {plural(issues.length, "thing")} to check
          </span>
        )}
        <CopyButton value={markdown()} />
      </div>
      {issues.length > 0 && (
        <ul className="flex flex-col gap-1 text-sm text-warning">
          {issues.map((issue, i) => (
            <li key={i}>{issue}</li>
          ))}
        </ul>
      )}
      <div className="grid grid-cols-2 gap-2 sm:grid-cols-3">
        <Tile label="Connectivity" tone={report.online ? "success" : "error"}>
          {report.online ? "Online" : "Offline"}
        </Tile>
        <Tile label="Latency">{ms(report.latencyMs)}</Tile>
        <Tile label="DNS" tone={report.dnsOk ? "success" : "error"}>
          {report.dnsOk ? "OK" : "Failing"}
        </Tile>
        <Tile label="Gateway">{report.gateway ?? DASH}</Tile>
        <Tile label="Interface">{report.interface ?? DASH}</Tile>
        {report.wifiSsid && <Tile label="WiFi">{report.wifiSsid}</Tile>}
        {hasSpeed && <SpeedTiles speed={speed} />}
      </div>
    </div>
  );
}

function TraceBody({ outcome }: { outcome: Extract<CheckOutcome, { kind: "mtr" }> }) {
  const hops = outcome.hops.filter((h: MtrHop) => (h.hosts ?? []).length > 0 || h.recv > 0);
  return (
    <div className="flex flex-col gap-2">
      <div className="text-sm text-on-surface-variant">
        Trace to <span className="font-mono text-on-surface">{outcome.target}</span>
        {outcome.targetIp ? ` (${outcome.targetIp})` : ""} · {plural(outcome.round, "round")}
      </div>
      <table className="w-full text-left text-xs tnum">
        <thead className="text-muted-foreground">
          <tr>
            <th className="py-1 pr-2 font-medium">#</th>
            <th className="py-1 pr-2 font-medium">Host</th>
            <th className="py-1 pr-2 text-right font-medium">Loss</th>
            <th className="py-1 pr-2 text-right font-medium">Last</th>
            <th className="py-1 text-right font-medium">Avg</th>
          </tr>
        </thead>
        <tbody className="font-mono">
          {hops.map((h) => {
            const loss = Math.round(h.lossPct ?? 0);
            return (
              <tr key={h.ttl} className="border-t border-border/40">
                <td className="py-1 pr-2">{h.ttl}</td>
                <td className="max-w-[16rem] truncate py-1 pr-2">{h.hosts?.[0] ?? "*"}</td>
                <td className={cn("py-1 pr-2 text-right", loss > 0 && "text-destructive")}>{loss > 0 ? `${loss}%` : "0%"}</td>
                <td className="py-1 pr-2 text-right">{ms(h.lastMs)}</td>
                <td className="py-1 text-right">{ms(h.avgMs)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

/** One outcome of a check. */
export function CheckOutcomeCard({ outcome }: { outcome: CheckOutcome }) {
  const Icon = outcome.kind === "error" ? XCircle : TASK_ICONS[outcome.kind];
  return (
    <div className="rounded-xl bg-surface-container-lowest p-4 ring-1 ring-border/50" data-outcome={outcome.kind}>
      <div className="mb-3 flex items-center gap-2 text-sm font-semibold text-on-surface">
        <Icon className={cn("size-4", outcome.kind === "error" ? "text-destructive" : "text-primary")} aria-hidden="true" />
        {TITLES[outcome.kind]}
      </div>
      {outcome.kind === "health" && <HealthBody outcome={outcome} />}
      {outcome.kind === "speed" && (
        <div className="grid grid-cols-3 gap-2">
          <SpeedTiles speed={outcome.speed} />
          <Tile label="Latency">{ms(outcome.speed.latencyMs)}</Tile>
        </div>
      )}
      {outcome.kind === "mtr" && <TraceBody outcome={outcome} />}
      {outcome.kind === "error" && (
        <div className="rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive">{outcome.message}</div>
      )}
    </div>
  );
}

/** A whole check result: who ran it and when, then each outcome in order. */
export function CheckResultView({ result }: { result: CheckResult }) {
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2 text-xs text-on-surface-variant">
        <Badge variant="secondary">{result.worker.os}</Badge>
        {result.worker.label && <span className="font-medium text-on-surface">{result.worker.label}</span>}
        <span>· {formatStamp(result.completedAt)}</span>
      </div>
      {result.outcomes.map((o, i) => (
        <CheckOutcomeCard key={i} outcome={o} />
      ))}
    </div>
  );
}
