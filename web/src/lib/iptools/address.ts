/**
 * IPv4 and IPv6 address arithmetic and classification, computed in the page.
 * IPv4 addresses are unsigned 32-bit numbers; IPv6 addresses are 128-bit BigInts.
 */

export const IPV4_SPACE = 2 ** 32;
const V6_ALL = (1n << 128n) - 1n;

// ---------------------------------------------------------------- IPv4

export function isIPv4(text: string): boolean {
  const parts = text.trim().split(".");
  if (parts.length !== 4) return false;
  return parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255 && String(Number(p)) === p);
}

export function ipv4ToInt(text: string): number {
  return text
    .trim()
    .split(".")
    .reduce((acc, octet) => acc * 256 + Number(octet), 0);
}

function octets(n: number): number[] {
  const v = n >>> 0;
  return [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
}

export function intToIPv4(n: number): string {
  return octets(n).join(".");
}

export function intToBinaryIPv4(n: number): string {
  return octets(n)
    .map((o) => o.toString(2).padStart(8, "0"))
    .join(".");
}

/** The netmask of prefix p as an unsigned number. */
export function prefixMask(p: number): number {
  if (p <= 0) return 0;
  if (p >= 32) return 0xffffffff;
  return (0xffffffff << (32 - p)) >>> 0;
}

// ---------------------------------------------------------------- IPv6

/** The eight groups, each four digits, joined by ":"; throws on anything that is not IPv6. */
export function expandIPv6(text: string): string {
  let s = text.trim().toLowerCase();
  const zone = s.indexOf("%");
  if (zone !== -1) s = s.slice(0, zone);

  const lastColon = s.lastIndexOf(":");
  const last = s.slice(lastColon + 1);
  if (last.includes(".")) {
    if (!isIPv4(last)) throw new Error("Invalid embedded IPv4");
    const v4 = ipv4ToInt(last);
    s = s.slice(0, lastColon + 1) + `${(v4 >>> 16).toString(16)}:${(v4 & 0xffff).toString(16)}`;
  }

  const halves = s.split("::");
  if (halves.length > 2) throw new Error("Invalid IPv6 ('::' used more than once)");
  const head = halves[0] === "" ? [] : halves[0].split(":");
  let groups: string[];
  if (halves.length === 2) {
    const tail = halves[1] === "" ? [] : halves[1].split(":");
    const missing = 8 - head.length - tail.length;
    if (missing < 0) throw new Error("Invalid IPv6 (too many groups)");
    groups = [...head, ...Array<string>(missing).fill("0"), ...tail];
  } else {
    groups = head;
  }
  if (groups.length !== 8) throw new Error("Invalid IPv6 (expected 8 groups)");
  for (const g of groups) if (!/^[0-9a-f]{1,4}$/.test(g)) throw new Error(`Invalid IPv6 group "${g}"`);
  return groups.map((g) => g.padStart(4, "0")).join(":");
}

export function isIPv6(text: string): boolean {
  try {
    expandIPv6(text);
    return true;
  } catch {
    return false;
  }
}

export function ipv6ToBigInt(text: string): bigint {
  return expandIPv6(text)
    .split(":")
    .reduce((acc, g) => (acc << 16n) | BigInt(parseInt(g, 16)), 0n);
}

export function formatIPv6(n: bigint, compress = true): string {
  if (n < 0n || n > V6_ALL) throw new Error("IPv6 value out of range");
  const groups: string[] = [];
  for (let i = 7; i >= 0; i--) groups.push(((n >> BigInt(i * 16)) & 0xffffn).toString(16));
  if (!compress) return groups.map((g) => g.padStart(4, "0")).join(":");

  let bestStart = -1;
  let bestLen = 0;
  for (let i = 0; i < 8; ) {
    if (groups[i] !== "0") {
      i++;
      continue;
    }
    let j = i;
    while (j < 8 && groups[j] === "0") j++;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) return groups.join(":");
  return `${groups.slice(0, bestStart).join(":")}::${groups.slice(bestStart + bestLen).join(":")}`;
}

// ---------------------------------------------------------------- counts

const SUPERSCRIPT = "⁰¹²³⁴⁵⁶⁷⁸⁹";

/** Whole numbers with en-US thousands separators; from 10^12 on as "d.dd × 10ⁿ" (cut, not rounded). */
export function formatCount(n: number | bigint): string {
  const value = typeof n === "bigint" ? n : BigInt(Math.trunc(n));
  if (value < 1_000_000_000_000n) return value.toLocaleString("en-US");
  const digits = value.toString();
  const exponent = String(digits.length - 1)
    .split("")
    .map((d) => SUPERSCRIPT[Number(d)])
    .join("");
  return `${digits[0]}.${digits.slice(1, 3)} × 10${exponent}`;
}

// ---------------------------------------------------------------- subnets

export interface SubnetV4 {
  prefix: number;
  netmask: string;
  wildcard: string;
  network: string;
  broadcast: string;
  firstHost: string;
  lastHost: string;
  usableHosts: number;
  totalAddresses: number;
  binaryNetmask: string;
  binaryNetwork: string;
  isPointToPoint: boolean;
  isHostRoute: boolean;
}

function assertPrefix(prefix: number, max: number): void {
  if (!Number.isInteger(prefix) || prefix < 0 || prefix > max) throw new Error(`Prefix must be 0–${max}`);
}

export function subnetV4(ip: string, prefix: number): SubnetV4 {
  if (!isIPv4(ip)) throw new Error("Invalid IPv4 address");
  assertPrefix(prefix, 32);
  const mask = prefixMask(prefix);
  const network = (ipv4ToInt(ip) & mask) >>> 0;
  const total = 2 ** (32 - prefix);
  const broadcast = network + total - 1;
  let first: number;
  let last: number;
  let usable: number;
  if (prefix === 32) {
    first = last = network;
    usable = 1;
  } else if (prefix === 31) {
    first = network;
    last = broadcast;
    usable = 2;
  } else {
    first = network + 1;
    last = broadcast - 1;
    usable = total - 2;
  }
  return {
    prefix,
    netmask: intToIPv4(mask),
    wildcard: intToIPv4(~mask >>> 0),
    network: intToIPv4(network),
    broadcast: intToIPv4(broadcast),
    firstHost: intToIPv4(first),
    lastHost: intToIPv4(last),
    usableHosts: usable,
    totalAddresses: total,
    binaryNetmask: intToBinaryIPv4(mask),
    binaryNetwork: intToBinaryIPv4(network),
    isPointToPoint: prefix === 31,
    isHostRoute: prefix === 32,
  };
}

export interface SubnetV6 {
  prefix: number;
  network: string;
  networkExpanded: string;
  firstAddress: string;
  lastAddress: string;
  totalAddresses: bigint;
}

function maskV6(prefix: number): bigint {
  return prefix === 0 ? 0n : V6_ALL ^ ((1n << BigInt(128 - prefix)) - 1n);
}

export function subnetV6(ip: string, prefix: number): SubnetV6 {
  if (!isIPv6(ip)) throw new Error("Invalid IPv6 address");
  assertPrefix(prefix, 128);
  const mask = maskV6(prefix);
  const network = ipv6ToBigInt(ip) & mask;
  const last = network | (V6_ALL ^ mask);
  return {
    prefix,
    network: formatIPv6(network),
    networkExpanded: formatIPv6(network, false),
    firstAddress: formatIPv6(network),
    lastAddress: formatIPv6(last),
    totalAddresses: 1n << BigInt(128 - prefix),
  };
}

export function ipVersion(text: string): 4 | 6 | null {
  const t = text.trim();
  if (isIPv4(t)) return 4;
  if (isIPv6(t)) return 6;
  return null;
}

export interface CidrV4 {
  /** The address as written (host bits kept). */
  address: number;
  prefix: number;
}

export function parseCidrV4(text: string): CidrV4 {
  const q = `"${text}"`;
  const s = text.trim();
  const slash = s.indexOf("/");
  if (slash === -1) throw new Error(`Missing prefix in ${q} (expected a.b.c.d/n)`);
  const addr = s.slice(0, slash).trim();
  const pfx = s.slice(slash + 1).trim();
  if (!isIPv4(addr)) throw new Error(`Invalid IPv4 in ${q}`);
  if (!/^\d+$/.test(pfx) || Number(pfx) > 32) throw new Error(`Invalid prefix in ${q} (expected 0–32)`);
  return { address: ipv4ToInt(addr), prefix: Number(pfx) };
}

// ---------------------------------------------------------------- classification

export type IpScope =
  | "global"
  | "private"
  | "link-local"
  | "loopback"
  | "multicast"
  | "reserved"
  | "special"
  | "unspecified";

export interface IpClass {
  version: 4 | 6;
  category: string;
  scope: IpScope;
  rfc?: string;
  description: string;
  isGlobal: boolean;
  legacyClass?: string;
}

type Row = [cidr: string, category: string, scope: IpScope, rfc: string, description: string];

const PRIVATE_V4 = "Private-use network; not globally routable.";
const DOC_V4 = "for documentation/examples.";

const V4_TABLE: Row[] = [
  ["255.255.255.255/32", "Limited broadcast", "special", "RFC 919", "Limited broadcast destination."],
  ["0.0.0.0/8", '"This" network', "unspecified", "RFC 1122", "Source-only; this host on this network."],
  ["127.0.0.0/8", "Loopback", "loopback", "RFC 1122", "Host-internal loopback; never on the wire."],
  ["10.0.0.0/8", "Private", "private", "RFC 1918", PRIVATE_V4],
  ["172.16.0.0/12", "Private", "private", "RFC 1918", PRIVATE_V4],
  ["192.168.0.0/16", "Private", "private", "RFC 1918", PRIVATE_V4],
  ["100.64.0.0/10", "Shared (CGNAT)", "private", "RFC 6598", "Carrier-grade NAT shared address space."],
  ["169.254.0.0/16", "Link-local", "link-local", "RFC 3927", "Auto-configuration (APIPA); single link only."],
  ["192.0.0.0/24", "IETF protocol", "reserved", "RFC 6890", "IETF protocol assignments."],
  ["192.0.2.0/24", "Documentation", "special", "RFC 5737", `TEST-NET-1, ${DOC_V4}`],
  ["198.51.100.0/24", "Documentation", "special", "RFC 5737", `TEST-NET-2, ${DOC_V4}`],
  ["203.0.113.0/24", "Documentation", "special", "RFC 5737", `TEST-NET-3, ${DOC_V4}`],
  ["198.18.0.0/15", "Benchmarking", "reserved", "RFC 2544", "Network device benchmark testing."],
  ["192.88.99.0/24", "6to4 anycast", "reserved", "RFC 7526", "Deprecated 6to4 relay anycast."],
  ["224.0.0.0/4", "Multicast", "multicast", "RFC 5771", "IPv4 multicast (class D)."],
  ["240.0.0.0/4", "Reserved", "reserved", "RFC 1112", "Reserved for future use (class E)."],
];

const V6_TABLE: Row[] = [
  ["::/128", "Unspecified", "unspecified", "RFC 4291", "The unspecified address."],
  ["::1/128", "Loopback", "loopback", "RFC 4291", "Host-internal loopback."],
  ["::ffff:0:0/96", "IPv4-mapped", "special", "RFC 4291", "IPv4 address mapped into IPv6."],
  ["64:ff9b::/96", "NAT64", "special", "RFC 6052", "Well-known prefix for IPv4/IPv6 translation."],
  ["100::/64", "Discard", "reserved", "RFC 6666", "Discard-only address block."],
  ["2001:db8::/32", "Documentation", "special", "RFC 3849", "Reserved for documentation/examples."],
  ["2001::/23", "IETF protocol", "reserved", "RFC 2928", "IETF protocol assignments."],
  ["2002::/16", "6to4", "global", "RFC 3056", "6to4 tunnelling prefix."],
  ["fc00::/7", "Unique local (ULA)", "private", "RFC 4193", "Locally assigned; not globally routed."],
  ["fe80::/10", "Link-local", "link-local", "RFC 4291", "Valid on a single link only."],
  ["ff00::/8", "Multicast", "multicast", "RFC 4291", "IPv6 multicast."],
  ["2000::/3", "Global unicast", "global", "RFC 3587", "Globally routable unicast address."],
];

const V4_RANGES = V4_TABLE.map(([cidr, ...rest]) => {
  const [addr, p] = cidr.split("/");
  const mask = prefixMask(Number(p));
  return { base: (ipv4ToInt(addr) & mask) >>> 0, mask, rest };
});

const V6_RANGES = V6_TABLE.map(([cidr, ...rest]) => {
  const [addr, p] = cidr.split("/");
  const mask = maskV6(Number(p));
  return { base: ipv6ToBigInt(addr) & mask, mask, rest };
});

function legacyClass(firstOctet: number): string {
  if (firstOctet < 128) return "A";
  if (firstOctet < 192) return "B";
  if (firstOctet < 224) return "C";
  if (firstOctet < 240) return "D (multicast)";
  return "E (reserved)";
}

export function classifyIp(text: string): IpClass | null {
  const t = text.trim();
  if (isIPv4(t)) {
    const n = ipv4ToInt(t);
    const legacy = legacyClass(n >>> 24);
    const hit = V4_RANGES.find((r) => ((n & r.mask) >>> 0) === r.base);
    if (!hit) {
      return {
        version: 4,
        category: "Public",
        scope: "global",
        description: "Globally routable unicast address.",
        isGlobal: true,
        legacyClass: legacy,
      };
    }
    const [category, scope, rfc, description] = hit.rest;
    return { version: 4, category, scope, rfc, description, isGlobal: false, legacyClass: legacy };
  }
  if (isIPv6(t)) {
    const n = ipv6ToBigInt(t);
    const hit = V6_RANGES.find((r) => (n & r.mask) === r.base);
    if (!hit) {
      return {
        version: 6,
        category: "Reserved",
        scope: "reserved",
        description: "Not currently allocated for general use.",
        isGlobal: false,
      };
    }
    const [category, scope, rfc, description] = hit.rest;
    return { version: 6, category, scope, rfc, description, isGlobal: scope === "global" };
  }
  return null;
}
