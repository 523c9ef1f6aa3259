/**
 * Remote checks on the wire: tickets and links, the request and result records, and their
 * field-by-field validation. Everything received from another copy passes through `readRequest`
 * or `readResult` before it is used; a failure names the field.
 */
import { APP_VERSION } from "../../config";
import { toBase64Url } from "../cipher/base64";
import type { HealthReport } from "../health/types";
import type { SpeedResult } from "../speed/result";
import { sanitizeHops } from "../mtr/format";
import type { MtrHop } from "../mtr/types";
import type { CheckTicket } from "./checkLink";

export type TaskKind = "health" | "speed" | "mtr";

export type CheckTask = { kind: "health" } | { kind: "speed" } | { kind: "mtr"; target: string };

export interface CheckRequest {
  v: 1;
  id: string;
  createdAt: number;
  note?: string;
  from?: string;
  battery: CheckTask[];
}

export interface WorkerInfo {
  label: string | null;
  os: string;
  appVersion: string;
}

export type Verdict = "healthy" | "issues";

export type CheckOutcome =
  | { kind: "health"; report: HealthReport; speed: SpeedResult | null; verdict: Verdict; issues: string[] }
  | { kind: "speed"; speed: SpeedResult }
  | { kind: "mtr"; target: string; targetIp: string | null; round: number; hops: MtrHop[] }
  | { kind: "error"; taskKind: TaskKind; message: string };

export interface CheckResult {
  v: 1;
  requestId: string;
  worker: WorkerInfo;
  completedAt: number;
  outcomes: CheckOutcome[];
}

export const MAX_TASKS = 12;
export const MAX_HOPS = 64;
export const MAX_ISSUES = 20;

/** English names of the task kinds, wherever a task or an outcome is named. */
export const TASK_LABELS: Record<TaskKind, string> = { health: "Health check", speed: "Speed test", mtr: "Path trace" };

// ---------- tickets and links ----------

function randomBytes(n: number): Uint8Array {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

/** A fresh ticket: 16 random bytes as 32 hex digits, 32 random bytes as 43 Base64url characters. */
export function newTicket(): CheckTicket {
  const id = Array.from(randomBytes(16), (b) => b.toString(16).padStart(2, "0")).join("");
  return { id, key: toBase64Url(randomBytes(32)) };
}

export function checkLink(ticket: CheckTicket): string {
  return `kvel://check?id=${ticket.id}&v=1#k=${ticket.key}`;
}

/** The worker's system as the web view names it. */
export function detectWorkerOs(platform: string | undefined = navigator.platform, userAgent: string | undefined = navigator.userAgent): string {
  const p = (platform ?? "").toLowerCase();
  const ua = (userAgent ?? "").toLowerCase();
  if (p.includes("mac") || ua.includes("mac os x")) return "macOS";
  if (p.includes("win") || ua.includes("windows")) return "Windows";
  if (p.includes("linux") || ua.includes("linux")) return "Linux";
  return (platform || "unknown").slice(0, 120);
}

export function workerInfo(name: string | null): WorkerInfo {
  const label = name?.trim() ? name.trim().slice(0, 120) : null;
  return { label, os: detectWorkerOs(), appVersion: APP_VERSION };
}

// ---------- validation ----------

/** A received record that breaks a rule; the message names the field. */
export class ValidationError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ValidationError";
  }
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const fail = (message: string): never => {
  throw new ValidationError(message);
};

function text(value: unknown, name: string, limit: number, allowEmpty = false): string {
  if (typeof value !== "string") fail(`"${name}" must be a string`);
  const s = value as string;
  if (s.length > limit) fail(`"${name}" exceeds ${limit} characters`);
  if (!allowEmpty && s.trim() === "") fail(`"${name}" must not be empty`);
  return s;
}

function number(value: unknown, name: string): number | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "number" || !Number.isFinite(value)) fail(`"${name}" must be a finite number or null`);
  return value as number;
}

function boolean(value: unknown, name: string): boolean {
  if (typeof value !== "boolean") fail(`"${name}" must be a boolean`);
  return value as boolean;
}

/** The request, holding only its known fields; throws `ValidationError`. */
export function readRequest(raw: unknown): CheckRequest {
  if (!isObject(raw)) fail("request must be an object");
  const r = raw as Obj;
  if (r.v !== 1) fail("unsupported request version");
  const id = text(r.id, "id", 64);
  const createdAt = number(r.createdAt, "createdAt") ?? 0;
  if (!Array.isArray(r.battery)) fail("battery must be an array");
  const tasks = r.battery as unknown[];
  if (tasks.length === 0) fail("battery is empty");
  if (tasks.length > MAX_TASKS) fail(`too many tasks (max ${MAX_TASKS})`);
  const battery = tasks.map((task, i): CheckTask => {
    if (!isObject(task)) return fail(`battery[${i}] is not an object`);
    if (task.kind === "health" || task.kind === "speed") return { kind: task.kind };
    if (task.kind === "mtr") return { kind: "mtr", target: text(task.target, `battery[${i}].target`, 255) };
    return fail(`battery[${i}]: unknown task kind`);
  });
  const request: CheckRequest = { v: 1, id, createdAt, battery };
  if (r.note !== undefined && r.note !== null) request.note = text(r.note, "note", 500, true);
  if (r.from !== undefined && r.from !== null) request.from = text(r.from, "from", 120, true);
  return request;
}

// The parts of a report and a speed result that the result view shows, each of the right type or
// null: a wrongly typed field of another copy is not shown rather than breaking the view.
const REPORT_TEXT = ["publicAnchor", "interface", "localIp", "mac", "gateway", "gatewayMac", "wifiSsid", "wifiChannel", "wifiPhy", "linkSpeed", "linkDuplex", "linkStatus"] as const;
const REPORT_NUMBER = ["gatewayLatencyMs", "dnsMs", "wifiRssi", "wifiNoise", "wifiRate", "wifiSignalPct", "inputErrors", "outputErrors", "collisions", "pmtu", "httpDnsMs", "httpConnectMs", "httpTlsMs", "httpTtfbMs"] as const;

const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);
const numberOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

function readReport(raw: unknown): HealthReport {
  if (!isObject(raw)) fail("health report missing");
  const r = raw as Obj;
  const report = {
    online: boolean(r.online, "report.online"),
    dnsOk: boolean(r.dnsOk, "report.dnsOk"),
    latencyMs: number(r.latencyMs, "report.latencyMs"),
    publicAnchorFamily: r.publicAnchorFamily === "ipv4" || r.publicAnchorFamily === "ipv6" ? r.publicAnchorFamily : null,
    wifiRssiEstimated: r.wifiRssiEstimated === true,
  } as Obj;
  // Older copies do not send it; then it stays out.
  if (typeof r.wireless === "boolean" || r.wireless === null) report.wireless = r.wireless;
  for (const k of REPORT_TEXT) report[k] = textOrNull(r[k]);
  for (const k of REPORT_NUMBER) report[k] = numberOrNull(r[k]);
  return report as unknown as HealthReport;
}

function readSpeed(raw: unknown): SpeedResult {
  if (!isObject(raw)) fail("speed result missing");
  const s = raw as Obj;
  return {
    downMbps: number(s.downMbps, "speed.downMbps"),
    upMbps: number(s.upMbps, "speed.upMbps"),
    latencyMs: numberOrNull(s.latencyMs),
    retransPct: numberOrNull(s.retransPct),
    server: textOrNull(s.server),
    serverCountry: textOrNull(s.serverCountry),
  };
}

const taskKind = (v: unknown): TaskKind => (v === "speed" || v === "mtr" ? v : "health");

function readOutcome(raw: unknown, i: number): CheckOutcome {
  if (!isObject(raw)) return fail(`outcomes[${i}] is not an object`);
  const o = raw;
  switch (o.kind) {
    case "health": {
      const verdict: Verdict = o.verdict === "healthy" ? "healthy" : "issues";
      const list = Array.isArray(o.issues) ? o.issues.slice(0, MAX_ISSUES) : [];
      const issues = list.map((issue, j) => text(issue, `outcomes[${i}].issues[${j}]`, 300, true));
      const report = readReport(o.report);
      const speed = o.speed === null || o.speed === undefined ? null : readSpeed(o.speed);
      return { kind: "health", report, speed, verdict, issues };
    }
    case "speed":
      return { kind: "speed", speed: readSpeed(o.speed) };
    case "mtr": {
      if (!Array.isArray(o.hops)) fail(`outcomes[${i}].hops must be an array`);
      if ((o.hops as unknown[]).length > MAX_HOPS) fail(`outcomes[${i}]: too many hops`);
      const target = text(o.target, `outcomes[${i}].target`, 255);
      const targetIp = o.targetIp === null || o.targetIp === undefined ? null : text(o.targetIp, `outcomes[${i}].targetIp`, 64, true);
      const round = number(o.round, `outcomes[${i}].round`) ?? 0;
      return { kind: "mtr", target, targetIp, round, hops: sanitizeHops(o.hops) };
    }
    case "error":
      return { kind: "error", taskKind: taskKind(o.taskKind), message: text(o.message, `outcomes[${i}].message`, 500, true) };
    default:
      return fail(`outcomes[${i}]: unknown outcome kind`);
  }
}

/** The result, holding only its known fields; throws `ValidationError`. */
export function readResult(raw: unknown): CheckResult {
  if (!isObject(raw)) fail("result must be an object");
  const r = raw as Obj;
  if (r.v !== 1) fail("unsupported result version");
  const requestId = text(r.requestId, "requestId", 64);
  if (!Array.isArray(r.outcomes)) fail("outcomes must be an array");
  const list = r.outcomes as unknown[];
  if (list.length > MAX_TASKS) fail(`too many outcomes (max ${MAX_TASKS})`);
  const outcomes = list.map(readOutcome);
  if (!isObject(r.worker)) fail("worker info missing");
  const w = r.worker as Obj;
  const worker: WorkerInfo = {
    label: w.label === null || w.label === undefined ? null : text(w.label, "worker.label", 120, true),
    os: text(w.os, "worker.os", 120, true),
    appVersion: text(w.appVersion, "worker.appVersion", 60, true),
  };
  const completedAt = number(r.completedAt, "completedAt") ?? 0;
  return { v: 1, requestId, worker, completedAt, outcomes };
}
