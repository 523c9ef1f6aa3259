/** VLSM allocation, route aggregation and containment over IPv4. */
import { IPV4_SPACE, intToIPv4, ipv4ToInt, isIPv4, parseCidrV4, prefixMask, subnetV4, type SubnetV4 } from "./address";

export interface VlsmRequest {
  label: string;
  hosts: number;
}

export interface VlsmAllocation {
  label: string;
  hostsRequested: number;
  prefix: number;
  subnet: SubnetV4;
}

export interface FreeBlock {
  cidr: string;
  addresses: number;
}

export interface VlsmPlan {
  base: string;
  basePrefix: number;
  allocations: VlsmAllocation[];
  leftover: FreeBlock[];
  usedAddresses: number;
  totalAddresses: number;
}

/** Pieces of a text separated by runs of blanks and commas. */
export function splitList(text: string): string[] {
  return text.split(/[\s,]+/).filter((p) => p !== "");
}

/** "50, 20 10" → requests "Subnet 1".."Subnet n"; a piece that is not a whole number ≥ 1 throws. */
export function parseHostCounts(text: string): VlsmRequest[] {
  return splitList(text).map((piece, i) => {
    const n = Number(piece);
    if (!Number.isFinite(n) || !Number.isInteger(n) || n < 1) {
      throw new Error(`"${piece}" is not a positive whole number of hosts`);
    }
    return { label: `Subnet ${i + 1}`, hosts: n };
  });
}

/** The longest prefix whose block holds h usable hosts (/31 for 2, /32 for 1). */
export function prefixForHosts(h: number): number {
  if (h <= 1) return 32;
  if (h === 2) return 31;
  for (let p = 30; p >= 0; p--) if (2 ** (32 - p) - 2 >= h) return p;
  return 0;
}

/** The largest power of two that divides n (2^32 for 0). */
function alignment(n: number): number {
  if (n === 0) return IPV4_SPACE;
  let a = 1;
  while (n % (a * 2) === 0) a *= 2;
  return a;
}

/** Covers [start, end) with the largest aligned power-of-two blocks. */
export function freeBlocks(start: number, end: number): FreeBlock[] {
  const out: FreeBlock[] = [];
  let cur = start;
  while (cur < end) {
    let size = alignment(cur);
    while (cur + size > end) size /= 2;
    out.push({ cidr: `${intToIPv4(cur)}/${32 - Math.log2(size)}`, addresses: size });
    cur += size;
  }
  return out;
}

export function planVlsm(baseText: string, requests: VlsmRequest[]): VlsmPlan {
  const { address, prefix: basePrefix } = parseCidrV4(baseText);
  const network = (address & prefixMask(basePrefix)) >>> 0;
  const total = 2 ** (32 - basePrefix);
  const end = network + total;

  // Largest first; Array.prototype.sort is stable, so ties keep their input order.
  const order = requests.map((r, i) => ({ r, i })).sort((a, b) => b.r.hosts - a.r.hosts);
  const placed: VlsmAllocation[] = new Array(requests.length);
  let cursor = network;
  let used = 0;
  for (const { r, i } of order) {
    if (!(r.hosts >= 1)) throw new Error(`"${r.label}" must request at least 1 host`);
    const prefix = prefixForHosts(r.hosts);
    const block = 2 ** (32 - prefix);
    const start = Math.ceil(cursor / block) * block;
    if (start + block > end) {
      throw new Error(`Cannot fit "${r.label}" (${r.hosts} hosts → /${prefix}) — ${baseText} is exhausted`);
    }
    placed[i] = { label: r.label, hostsRequested: r.hosts, prefix, subnet: subnetV4(intToIPv4(start), prefix) };
    cursor = start + block;
    used += block;
  }
  return {
    base: intToIPv4(network),
    basePrefix,
    allocations: placed,
    leftover: freeBlocks(cursor, end),
    usedAddresses: used,
    totalAddresses: total,
  };
}

interface Block {
  start: number;
  prefix: number;
}

const blockSize = (b: Block) => 2 ** (32 - b.prefix);

/** Summarises CIDR blocks: contained blocks dropped, aligned neighbours merged. */
export function aggregateCidrs(entries: string[]): string[] {
  const blocks: Block[] = entries.map((e) => {
    const { address, prefix } = parseCidrV4(e);
    return { start: (address & prefixMask(prefix)) >>> 0, prefix };
  });
  blocks.sort((a, b) => a.start - b.start || a.prefix - b.prefix);

  const kept: Block[] = [];
  for (const b of blocks) {
    const last = kept[kept.length - 1];
    if (last && b.start >= last.start && b.start + blockSize(b) <= last.start + blockSize(last)) continue;
    kept.push(b);
  }

  for (let i = 0; i + 1 < kept.length; ) {
    const a = kept[i];
    const b = kept[i + 1];
    const size = blockSize(a);
    if (a.prefix === b.prefix && b.start === a.start + size && a.start % (2 * size) === 0) {
      kept.splice(i, 2, { start: a.start, prefix: a.prefix - 1 });
      i = 0;
    } else {
      i++;
    }
  }
  return kept.map((b) => `${intToIPv4(b.start)}/${b.prefix}`);
}

export interface Containment {
  inside: boolean;
  subnet: SubnetV4;
}

export function ipInSubnet(ip: string, network: string): Containment {
  if (!isIPv4(ip)) throw new Error("Invalid IPv4 address");
  const { address, prefix } = parseCidrV4(network);
  const subnet = subnetV4(intToIPv4(address), prefix);
  const inside = ((ipv4ToInt(ip) & prefixMask(prefix)) >>> 0) === ipv4ToInt(subnet.network);
  return { inside, subnet };
}
