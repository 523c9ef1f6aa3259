import { describe, expect, it } from "vitest";
import { PREVIEW_REPORT } from "../health/engine";
import { parseCheckLink } from "./checkLink";
import { checkLink, detectWorkerOs, newTicket, readRequest, readResult } from "./protocol";

const request = (over: Record<string, unknown> = {}) => ({ v: 1, id: "abc", createdAt: 5, battery: [{ kind: "health" }], ...over });
const SPEED = { downMbps: 90.5, upMbps: 20, latencyMs: 12, retransPct: 0.1, server: "srv", serverCountry: "DE" };
const result = (over: Record<string, unknown> = {}) => ({
  v: 1,
  requestId: "abc",
  worker: { label: null, os: "Linux", appVersion: "0.1.53" },
  completedAt: 9,
  outcomes: [],
  ...over,
});
const outcome = (o: Record<string, unknown>) => result({ outcomes: [o] });
const health = (over: Record<string, unknown> = {}) => ({ kind: "health", report: PREVIEW_REPORT, speed: null, verdict: "healthy", issues: [], ...over });

describe("tickets and links", () => {
  it("makes a fresh ticket that its own link gives back", () => {
    const a = newTicket();
    expect(a.id).toMatch(/^[0-9a-f]{32}$/);
    expect(a.key).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(checkLink(a)).toBe(`kvel://check?id=${a.id}&v=1#k=${a.key}`);
    expect(parseCheckLink(checkLink(a))).toEqual(a);
    expect(newTicket()).not.toEqual(a);
  });

  it.each([
    ["MacIntel", "", "macOS"],
    ["", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macOS"],
    ["Win32", "", "Windows"],
    ["", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
    ["Linux x86_64", "", "Linux"],
    ["", "Mozilla/5.0 (X11; Linux x86_64)", "Linux"],
    ["FreeBSD amd64", "Mozilla/5.0 (X11; FreeBSD)", "FreeBSD amd64"],
    ["", "", "unknown"],
  ])("names the system of platform %j and agent %j %s", (platform, agent, os) => {
    expect(detectWorkerOs(platform, agent)).toBe(os);
  });
});

describe("readRequest", () => {
  it("keeps only the known fields and reads a missing time as 0", () => {
    const read = readRequest({
      ...request({ createdAt: null, note: "", from: "IT", extra: "<b>x</b>" }),
      battery: [{ kind: "speed", target: "x" }, { kind: "mtr", target: "192.0.2.1", hops: 3 }],
    });
    expect(read).toEqual({ v: 1, id: "abc", createdAt: 0, note: "", from: "IT", battery: [{ kind: "speed" }, { kind: "mtr", target: "192.0.2.1" }] });
    expect(readRequest(request({ note: null }))).not.toHaveProperty("note");
  });

  it.each([
    ["an array", [], "request must be an object"],
    ["version 2", request({ v: 2 }), "unsupported request version"],
    ["a numeric id", request({ id: 7 }), '"id" must be a string'],
    ["a blank id", request({ id: "  " }), '"id" must not be empty'],
    ["an id of 65", request({ id: "a".repeat(65) }), '"id" exceeds 64 characters'],
    ["a text time", request({ createdAt: "now" }), '"createdAt" must be a finite number or null'],
    ["an endless time", request({ createdAt: Infinity }), '"createdAt" must be a finite number or null'],
    ["no battery", request({ battery: undefined }), "battery must be an array"],
    ["an empty battery", request({ battery: [] }), "battery is empty"],
    ["13 tasks", request({ battery: Array(13).fill({ kind: "health" }) }), "too many tasks (max 12)"],
    ["a task that is not an object", request({ battery: [{ kind: "health" }, "speed"] }), "battery[1] is not an object"],
    ["an unknown task", request({ battery: [{ kind: "reboot" }] }), "battery[0]: unknown task kind"],
    ["a trace without target", request({ battery: [{ kind: "mtr", target: "" }] }), '"battery[0].target" must not be empty'],
    ["a long trace target", request({ battery: [{ kind: "mtr", target: "h".repeat(256) }] }), '"battery[0].target" exceeds 255 characters'],
    ["a long note", request({ note: "n".repeat(501) }), '"note" exceeds 500 characters'],
    ["a numeric from", request({ from: 1 }), '"from" must be a string'],
    ["a long from", request({ from: "f".repeat(121) }), '"from" exceeds 120 characters'],
  ])("refuses %s", (_name, raw, message) => {
    expect(() => readRequest(raw)).toThrow(message);
  });
});

describe("readResult", () => {
  it("normalises verdicts, task kinds, issues and missing numbers", () => {
    const read = readResult(
      result({
        completedAt: null,
        outcomes: [
          health({ verdict: "great", issues: Array.from({ length: 25 }, (_, i) => `issue ${i}`), speed: SPEED }),
          health({ issues: undefined }),
          { kind: "error", taskKind: "reboot", message: "" },
          { kind: "mtr", target: "1.1.1.1", targetIp: null, round: null, hops: [{ ttl: 1, hosts: ["10.0.0.1", 5] }, "junk"] },
        ],
      }),
    );
    expect(read.completedAt).toBe(0);
    const [first, second, error, trace] = read.outcomes;
    expect(first).toMatchObject({ verdict: "issues", speed: SPEED });
    expect(first.kind === "health" && first.issues).toHaveLength(20);
    expect(second).toMatchObject({ verdict: "healthy", issues: [] });
    expect(error).toEqual({ kind: "error", taskKind: "health", message: "" });
    expect(trace).toMatchObject({ round: 0, targetIp: null, hops: [{ ttl: 1, hosts: ["10.0.0.1"] }] });
  });

  it("keeps report fields only with their own type, so a view never meets an object", () => {
    const read = readResult(outcome(health({ report: { ...PREVIEW_REPORT, gateway: { x: 1 }, pmtu: "1500", script: "<i>" } })));
    const h = read.outcomes[0];
    expect(h.kind === "health" && h.report).toMatchObject({ gateway: null, pmtu: null, interface: PREVIEW_REPORT.interface });
    expect(h.kind === "health" && h.report).not.toHaveProperty("script");
  });

  it.each([
    ["null", null, "result must be an object"],
    ["version 0", result({ v: 0 }), "unsupported result version"],
    ["a missing request id", result({ requestId: undefined }), '"requestId" must be a string'],
    ["outcomes as an object", result({ outcomes: {} }), "outcomes must be an array"],
    ["13 outcomes", result({ outcomes: Array(13).fill(health()) }), "too many outcomes (max 12)"],
    ["an outcome that is a number", result({ outcomes: [health(), 3] }), "outcomes[1] is not an object"],
    ["an unknown outcome", outcome({ kind: "video" }), "outcomes[0]: unknown outcome kind"],
    ["a numeric issue", outcome(health({ issues: ["ok", 4] })), '"outcomes[0].issues[1]" must be a string'],
    ["a long issue", outcome(health({ issues: ["i".repeat(301)] })), '"outcomes[0].issues[0]" exceeds 300 characters'],
    ["a health outcome without report", outcome(health({ report: null })), "health report missing"],
    ["a text online flag", outcome(health({ report: { ...PREVIEW_REPORT, online: "yes" } })), '"report.online" must be a boolean'],
    ["a missing dnsOk", outcome(health({ report: { ...PREVIEW_REPORT, dnsOk: undefined } })), '"report.dnsOk" must be a boolean'],
    ["a text latency", outcome(health({ report: { ...PREVIEW_REPORT, latencyMs: "5" } })), '"report.latencyMs" must be a finite number or null'],
    ["a speed that is a text", outcome(health({ speed: "fast" })), "speed result missing"],
    ["a speed outcome without speed", outcome({ kind: "speed" }), "speed result missing"],
    ["a text download", outcome({ kind: "speed", speed: { ...SPEED, downMbps: "9" } }), '"speed.downMbps" must be a finite number or null'],
    ["a NaN upload", outcome({ kind: "speed", speed: { ...SPEED, upMbps: NaN } }), '"speed.upMbps" must be a finite number or null'],
    ["hops as a text", outcome({ kind: "mtr", target: "t", hops: "1,2" }), "outcomes[0].hops must be an array"],
    ["65 hops", outcome({ kind: "mtr", target: "t", hops: Array(65).fill({ ttl: 1 }) }), "outcomes[0]: too many hops"],
    ["a trace without target", outcome({ kind: "mtr", target: "", hops: [] }), '"outcomes[0].target" must not be empty'],
    ["a long target address", outcome({ kind: "mtr", target: "t", targetIp: "1".repeat(65), hops: [] }), '"outcomes[0].targetIp" exceeds 64 characters'],
    ["a text round", outcome({ kind: "mtr", target: "t", round: "3", hops: [] }), '"outcomes[0].round" must be a finite number or null'],
    ["a long error message", outcome({ kind: "error", taskKind: "mtr", message: "m".repeat(501) }), '"outcomes[0].message" exceeds 500 characters'],
    ["no worker", result({ worker: "me" }), "worker info missing"],
    ["a numeric worker label", result({ worker: { label: 1, os: "x", appVersion: "1" } }), '"worker.label" must be a string'],
    ["a missing os", result({ worker: { label: null, appVersion: "1" } }), '"worker.os" must be a string'],
    ["a long app version", result({ worker: { label: null, os: "x", appVersion: "1".repeat(61) } }), '"worker.appVersion" exceeds 60 characters'],
    ["a text completion time", result({ completedAt: "today" }), '"completedAt" must be a finite number or null'],
  ])("refuses %s", (_name, raw, message) => {
    expect(() => readResult(raw)).toThrow(message);
  });
});
