/**
 * The network step: the three backend probes (STUN, reachability, link facts), their answers
 * checked field by field, and the items, platform results and NAT type made of them.
 */
import { errorText, isDesktop } from "../bridge";
import { vcLinkQuality, vcReachability, vcStunProbe, type ReachabilityTarget } from "../commands/video";
import { gradeJitter, gradeLatency, gradeLoss, gradeMtu, gradeNat, gradeRssi, gradeSignalPct } from "./grading";
import { PLATFORMS, STUN_PROBE_COUNT, STUN_SERVERS, type Platform, type StunServer } from "./targets";
import { msg, type CheckStatus, type PlatformResult, type VideoCheckItem } from "./types";

export interface StunServerResult {
  label: string;
  reachable: boolean;
  rttAvgMs: number | null;
  rttBestMs: number | null;
  jitterMs: number | null;
  lossPct: number | null;
}

export interface StunProbeResult {
  servers: StunServerResult[];
  nat: string;
}

export interface ReachabilityResult {
  id: string;
  label: string;
  host: string;
  port: number;
  proto: string;
  reachable: boolean;
  rttMs: number | null;
}

export interface LinkQuality {
  wifiSsid: string | null;
  wifiRssi: number | null;
  wifiSignalPct: number | null;
  wifiRssiEstimated: boolean;
  wifiChannel: string | null;
  pmtu: number | null;
}

export interface NetworkOutcome {
  /** latency, jitter, loss, nat, wifi, mtu */
  items: VideoCheckItem[];
  platforms: PlatformResult[];
  nat: string;
  /** The unloaded round trip of the best STUN server, for the bufferbloat figure. */
  idleRttMs: number | null;
}

type Rec = Record<string, unknown>;
const asRecord = (v: unknown): Rec | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Rec) : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The STUN probe's answer; anything malformed counts as no servers with an unknown NAT type. */
export function parseStunProbe(raw: unknown): StunProbeResult {
  const r = asRecord(raw);
  const servers: StunServerResult[] = [];
  if (r && Array.isArray(r.servers)) {
    for (const entry of r.servers) {
      const s = asRecord(entry);
      if (!s) continue;
      servers.push({
        label: str(s.label) ?? "",
        reachable: s.reachable === true,
        rttAvgMs: num(s.rttAvgMs),
        rttBestMs: num(s.rttBestMs),
        jitterMs: num(s.jitterMs),
        lossPct: num(s.lossPct),
      });
    }
  }
  return { servers, nat: str(r?.nat) ?? "unknown" };
}

export function parseReachability(raw: unknown): ReachabilityResult[] {
  if (!Array.isArray(raw)) return [];
  const out: ReachabilityResult[] = [];
  for (const entry of raw) {
    const r = asRecord(entry);
    const id = str(r?.id);
    const host = str(r?.host);
    const port = num(r?.port);
    if (!r || id === null || host === null || port === null) continue;
    out.push({
      id,
      label: str(r.label) ?? host,
      host,
      port,
      proto: str(r.proto) ?? "tcp",
      reachable: r.reachable === true,
      rttMs: num(r.rttMs),
    });
  }
  return out;
}

export function parseLinkQuality(raw: unknown): LinkQuality | null {
  const r = asRecord(raw);
  if (!r) return null;
  return {
    wifiSsid: str(r.wifiSsid),
    wifiRssi: num(r.wifiRssi),
    wifiSignalPct: num(r.wifiSignalPct),
    wifiRssiEstimated: r.wifiRssiEstimated === true,
    wifiChannel: str(r.wifiChannel),
    pmtu: num(r.pmtu),
  };
}

const NO_STUN_DETAIL = msg("video.item.noStun");
const label = (id: string) => msg(`video.item.label.${id}`);

function pathItems(probe: StunProbeResult, servers: readonly StunServer[]): { items: VideoCheckItem[]; idleRttMs: number | null } {
  let best: { server: StunServerResult; index: number } | null = null;
  probe.servers.forEach((server, index) => {
    if (!server.reachable || server.rttAvgMs === null) return;
    if (best === null || server.rttAvgMs < best.server.rttAvgMs!) best = { server, index };
  });
  if (best === null) {
    const bad = (id: string): VideoCheckItem => ({ id, label: label(id), status: "bad", value: msg("video.item.noResponse"), detail: NO_STUN_DETAIL });
    return { items: [bad("latency"), bad("jitter"), bad("loss")], idleRttMs: null };
  }
  const { server, index } = best as { server: StunServerResult; index: number };
  // The answer lists the servers in the order asked, so our own name for the server applies.
  const name = servers[index]?.label ?? server.label;
  const avg = server.rttAvgMs!;
  return {
    items: [
      {
        id: "latency",
        label: label("latency"),
        status: gradeLatency(avg),
        value: `${Math.round(avg)} ms`,
        detail: msg("video.item.roundTripTo", { server: name }),
      },
      {
        id: "jitter",
        label: label("jitter"),
        status: gradeJitter(server.jitterMs),
        value: server.jitterMs === null ? "—" : `${server.jitterMs.toFixed(1)} ms`,
      },
      {
        id: "loss",
        label: label("loss"),
        status: gradeLoss(server.lossPct),
        value: server.lossPct === null ? "—" : `${server.lossPct.toFixed(1)}%`,
      },
    ],
    idleRttMs: server.rttBestMs ?? avg,
  };
}

export function natItem(nat: string): VideoCheckItem {
  // Every NAT type the grading knows has its own text in the catalogue.
  const status = gradeNat(nat);
  const value = status === "skip" ? "video.item.unknown" : `video.item.nat.${nat}`;
  const item: VideoCheckItem = { id: "nat", label: label("nat"), status, value: msg(value) };
  if (nat === "symmetric") item.detail = msg("video.item.natSymmetricDetail");
  if (nat === "blocked") item.detail = msg("video.item.natBlockedDetail");
  return item;
}

export function wifiItem(link: LinkQuality | null): VideoCheckItem {
  const base = { id: "wifi", label: label("wifi") };
  if (!link || (link.wifiRssi === null && link.wifiSignalPct === null)) {
    return { ...base, status: "skip", value: msg("video.item.wired"), detail: msg("video.item.noWifi") };
  }
  if (link.wifiRssi !== null) {
    const { wifiSsid: ssid, wifiChannel: channel } = link;
    const item: VideoCheckItem = {
      ...base,
      status: gradeRssi(link.wifiRssi),
      value: link.wifiRssiEstimated ? msg("video.item.rssiEstimated", { rssi: link.wifiRssi }) : `${link.wifiRssi} dBm`,
    };
    if (channel !== null) item.detail = ssid !== null ? msg("video.item.ssidChannel", { ssid, channel }) : msg("video.item.channel", { channel });
    else if (ssid !== null) item.detail = ssid;
    return item;
  }
  const item: VideoCheckItem = { ...base, status: gradeSignalPct(link.wifiSignalPct), value: `${link.wifiSignalPct}%` };
  if (link.wifiSsid !== null) item.detail = link.wifiSsid;
  return item;
}

export function mtuItem(pmtu: number | null): VideoCheckItem {
  if (pmtu === null) return { id: "mtu", label: label("mtu"), status: "skip", value: msg("video.item.notMeasured") };
  const item: VideoCheckItem = { id: "mtu", label: label("mtu"), status: gradeMtu(pmtu), value: `${pmtu} B` };
  if (pmtu < 1500) item.detail = msg("video.item.mtuReduced");
  return item;
}

export function platformResults(results: readonly ReachabilityResult[], platforms: readonly Platform[] = PLATFORMS): PlatformResult[] {
  return platforms.map((platform) => {
    const mine = results.filter((r) => r.id === platform.id);
    // Our own endpoints are named in the chosen language; any other keeps the name it came with.
    const ours = (r: ReachabilityResult) => platform.endpoints.find((e) => e.host === r.host && e.port === r.port)?.text;
    const endpoints: VideoCheckItem[] = mine.map((r) => ({
      id: `reach-${platform.id}-${r.host}-${r.port}`,
      label: ours(r) ?? r.label,
      status: r.reachable ? "good" : "bad",
      value: r.reachable ? (r.rttMs !== null ? `${Math.round(r.rttMs)} ms` : msg("video.item.reachable")) : msg("video.item.blocked"),
      detail: `${r.host}:${r.port}/${r.proto}`,
    }));
    const reachable = mine.filter((r) => r.reachable).length;
    let status: CheckStatus;
    if (platform.endpoints.length === 0 || mine.length === 0) status = "skip";
    else if (reachable === 0) status = "bad";
    else if (reachable < mine.length) status = "warn";
    else status = "good";
    return {
      id: platform.id,
      label: platform.label,
      status,
      reachable,
      total: mine.length > 0 ? mine.length : platform.endpoints.length,
      endpoints,
    };
  });
}

export function networkOutcome(
  probe: StunProbeResult,
  reach: readonly ReachabilityResult[],
  link: LinkQuality | null,
): NetworkOutcome {
  const path = pathItems(probe, STUN_SERVERS);
  return {
    items: [...path.items, natItem(probe.nat), wifiItem(link), mtuItem(link?.pmtu ?? null)],
    platforms: platformResults(reach),
    nat: probe.nat,
    idleRttMs: path.idleRttMs,
  };
}

export const stunTargets = (): string[] => STUN_SERVERS.map((s) => `${s.host}:${s.port}`);

export const reachabilityTargets = (): ReachabilityTarget[] =>
  PLATFORMS.flatMap((p) => p.endpoints.map((e) => ({ id: p.id, label: e.label, host: e.host, port: e.port, proto: e.proto })));

/** The figures the browser preview shows in place of real probes. */
export function demoNetworkOutcome(): NetworkOutcome {
  return networkOutcome(
    {
      servers: STUN_SERVERS.map((s) => ({ label: s.label, reachable: true, rttAvgMs: 22, rttBestMs: 22, jitterMs: 6.4, lossPct: 0.2 })),
      nat: "cone",
    },
    reachabilityTargets().map((t) => ({ ...t, reachable: true, rttMs: 31 })),
    { wifiSsid: "Office-WiFi", wifiRssi: -52, wifiSignalPct: null, wifiRssiEstimated: false, wifiChannel: "36", pmtu: 1500 },
  );
}

/** Runs the three probes together; a failing one degrades to "nothing measured". */
export async function runNetworkStep(): Promise<NetworkOutcome> {
  if (!isDesktop()) return demoNetworkOutcome();
  const quietly = <T>(promise: Promise<T>, what: string): Promise<T | null> =>
    promise.catch((failure) => {
      console.warn(`${what} failed:`, errorText(failure));
      return null;
    });
  const [stun, reach, link] = await Promise.all([
    quietly(vcStunProbe(stunTargets(), STUN_PROBE_COUNT), "STUN probe"),
    quietly(vcReachability(reachabilityTargets()), "Reachability probe"),
    quietly(vcLinkQuality(), "Link quality probe"),
  ]);
  return networkOutcome(
    stun === null ? { servers: [], nat: "unknown" } : parseStunProbe(stun),
    parseReachability(reach),
    parseLinkQuality(link),
  );
}
