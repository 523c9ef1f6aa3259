/**
 * The LAN scan's records as the backend answers them, checked field by field (names, hosts and
 * service details come off the network), and the small rules the scan tabs apply to them.
 */

export interface SweepHost {
  ip: string;
  hostname: string | null;
  mac: string | null;
  openPorts: number[];
}

export interface DhcpOffer {
  serverIp: string;
  offeredIp: string | null;
  subnet: string | null;
  router: string | null;
  dns: string[];
  leaseSecs: number | null;
}

export interface LanRecord {
  source: string;
  name: string;
  address: string | null;
  details: string | null;
}

const MAX_TEXT = 1024;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v.slice(0, MAX_TEXT) : null);
const isPort = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 1 && v <= 65535;

/** Each element checked by `one`; elements it refuses are left out, and a non-list is empty. */
function listOf<T>(raw: unknown, one: (o: Obj) => T | null): T[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(isObj).map(one).filter((x): x is T => x !== null);
}

export function parseSweepHosts(raw: unknown): SweepHost[] {
  return listOf(raw, (o) => {
    const ip = text(o.ip);
    if (!ip) return null;
    return {
      ip,
      hostname: text(o.hostname),
      mac: text(o.mac),
      openPorts: Array.isArray(o.openPorts) ? o.openPorts.filter(isPort) : [],
    };
  });
}

export function parseDhcpOffers(raw: unknown): DhcpOffer[] {
  return listOf(raw, (o) => {
    const serverIp = text(o.serverIp);
    if (!serverIp) return null;
    const lease = o.leaseSecs;
    return {
      serverIp,
      offeredIp: text(o.offeredIp),
      subnet: text(o.subnet),
      router: text(o.router),
      dns: Array.isArray(o.dns) ? o.dns.filter((d): d is string => typeof d === "string").map((d) => d.slice(0, MAX_TEXT)) : [],
      leaseSecs: typeof lease === "number" && Number.isInteger(lease) && lease >= 0 ? lease : null,
    };
  });
}

export function parseLanRecords(raw: unknown): LanRecord[] {
  return listOf(raw, (o) => {
    const source = text(o.source);
    const name = text(o.name);
    if (source === null || name === null) return null;
    return { source, name, address: text(o.address), details: text(o.details) };
  });
}

/** Ports typed as "22, 80,443": decimal integers 1–65535; anything else is dropped silently. */
export function parsePortList(input: string): number[] {
  return input
    .split(",")
    .map((p) => p.trim())
    .filter((p) => /^\d+$/.test(p))
    .map(Number)
    .filter(isPort);
}

export const DEFAULT_SWEEP_CIDR = "192.168.1.0/24";

/**
 * The /24 of the first interface that is up, not a loopback and has a real IPv4 address; null when
 * none qualifies. Reads the answer of list_interfaces defensively.
 */
export function subnetFromInterfaces(raw: unknown): string | null {
  if (!Array.isArray(raw)) return null;
  for (const i of raw) {
    if (!isObj(i) || i.is_up !== true || i.is_loopback === true || !Array.isArray(i.ipv4)) continue;
    for (const a of i.ipv4) {
      if (typeof a !== "string") continue;
      const parts = a.split(".");
      if (parts.length !== 4 || parts[0] === "127") continue;
      return `${parts.slice(0, 3).join(".")}.0/24`;
    }
  }
  return null;
}

/** A lease in its largest whole unit: "1 d", "2 h", "5 m", "90 s"; "—" when unknown. */
export function formatLease(secs: number | null): string {
  if (secs === null) return "—";
  if (secs % 86400 === 0) return `${secs / 86400} d`;
  if (secs % 3600 === 0) return `${secs / 3600} h`;
  if (secs % 60 === 0) return `${secs / 60} m`;
  return `${secs} s`;
}
