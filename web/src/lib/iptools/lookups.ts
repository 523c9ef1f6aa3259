/**
 * The two outside services of the IP tools: a what-is-my-IP service and the RIPE Stat data API.
 * Every answer is checked field by field; only texts and whole numbers reach the screen.
 */

/** What-is-my-IP service; must be in the page's connect-src. */
export const PUBLIC_IP_SERVICE =
  (import.meta.env.VITE_PUBLIC_IP_SERVICE as string | undefined) ?? "https://api.ipify.org";

/** Routing-data service (RIPE Stat); must be in the page's connect-src. */
export const ROUTING_DATA_SERVICE =
  (import.meta.env.VITE_ROUTING_DATA_SERVICE as string | undefined) ?? "https://stat.ripe.net";

/** The host name of a service address ("api.ipify.org"), for messages. */
export function serviceDomain(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isAsn = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const MAX_ROWS = 10_000;

/**
 * The caller's public address as the service sees it; null when the answer has no text `ip`.
 * A failed request, a non-success status or an answer that is not JSON rejects.
 */
export async function detectPublicIp(fetchImpl: typeof fetch = fetch, service = PUBLIC_IP_SERVICE): Promise<string | null> {
  const response = await fetchImpl(`${service}?format=json`, { cache: "no-store" });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const body: unknown = await response.json();
  if (!isRecord(body) || typeof body.ip !== "string") return null;
  return body.ip.trim();
}

// ---------------------------------------------------------------- routing data

export type BgpQuery = { mode: "asn"; asn: string } | { mode: "ip"; resource: string };

/** "AS15169", "as15169" and "15169" are an ASN; anything else a prefix or address lookup. */
export function parseBgpQuery(text: string): BgpQuery | null {
  const q = text.trim();
  if (q === "") return null;
  if (/^(as)?\d+$/i.test(q)) return { mode: "asn", asn: q.toUpperCase().replace("AS", "") };
  return { mode: "ip", resource: q };
}

export interface Neighbour {
  asn: number;
  type: string;
}

export interface RoutingStatus {
  bgpState?: string;
  visibility?: string;
}

export interface PrefixOverview {
  prefix?: string;
  asns: Array<{ asn: number; holder: string }>;
}

export interface BgpResult {
  mode: "asn" | "ip";
  neighbours: Neighbour[];
  prefixes: string[];
  routingStatus: RoutingStatus | null;
  overview: PrefixOverview | null;
}

function dataOf(body: unknown): Record<string, unknown> | null {
  return isRecord(body) && isRecord(body.data) ? body.data : null;
}

export function readNeighbours(body: unknown): Neighbour[] {
  const list = dataOf(body)?.neighbours;
  if (!Array.isArray(list)) return [];
  return list
    .filter((n): n is { asn: number; type: unknown } => isRecord(n) && isAsn(n.asn))
    .slice(0, MAX_ROWS)
    .map((n) => ({ asn: n.asn, type: typeof n.type === "string" ? n.type : "" }));
}

export function readPrefixes(body: unknown): string[] {
  const list = dataOf(body)?.prefixes;
  if (!Array.isArray(list)) return [];
  return list
    .map((p) => (isRecord(p) && typeof p.prefix === "string" ? p.prefix : null))
    .filter((p): p is string => p !== null && p !== "")
    .slice(0, MAX_ROWS);
}

export function readRoutingStatus(body: unknown): RoutingStatus | null {
  const data = dataOf(body);
  if (!data) return null;
  return {
    bgpState: typeof data.bgp_state === "string" ? data.bgp_state : undefined,
    visibility: typeof data.visibility_status === "string" ? data.visibility_status : undefined,
  };
}

export function readPrefixOverview(body: unknown): PrefixOverview | null {
  const data = dataOf(body);
  if (!data) return null;
  const asns = Array.isArray(data.asns)
    ? data.asns
        .filter((a): a is { asn: number; holder: unknown } => isRecord(a) && isAsn(a.asn))
        .slice(0, MAX_ROWS)
        .map((a) => ({ asn: a.asn, holder: typeof a.holder === "string" ? a.holder : "" }))
    : [];
  return { prefix: typeof data.prefix === "string" && data.prefix !== "" ? data.prefix : undefined, asns };
}

async function getJson(fetchImpl: typeof fetch, url: string): Promise<unknown> {
  const response = await fetchImpl(url);
  return response.json();
}

/** Both requests of a lookup at once; a network failure or an answer that is not JSON rejects. */
export async function lookupBgp(
  query: BgpQuery,
  fetchImpl: typeof fetch = fetch,
  service = ROUTING_DATA_SERVICE,
): Promise<BgpResult> {
  const base = `${service}/data`;
  if (query.mode === "asn") {
    const resource = encodeURIComponent(`AS${query.asn}`);
    const [neighbours, prefixes] = await Promise.all([
      getJson(fetchImpl, `${base}/asn-neighbours/data.json?resource=${resource}`),
      getJson(fetchImpl, `${base}/announced-prefixes/data.json?resource=${resource}`),
    ]);
    return {
      mode: "asn",
      neighbours: readNeighbours(neighbours),
      prefixes: readPrefixes(prefixes),
      routingStatus: null,
      overview: null,
    };
  }
  const resource = encodeURIComponent(query.resource);
  const [status, overview] = await Promise.all([
    getJson(fetchImpl, `${base}/routing-status/data.json?resource=${resource}`),
    getJson(fetchImpl, `${base}/prefix-overview/data.json?resource=${resource}`),
  ]);
  return {
    mode: "ip",
    neighbours: [],
    prefixes: [],
    routingStatus: readRoutingStatus(status),
    overview: readPrefixOverview(overview),
  };
}
