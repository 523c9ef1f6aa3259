/** Records and small rules of the Diagnostics page's lookup tabs (DNS, propagation, TLS, WHOIS). */

export const DNS_RECORD_TYPES = ["A", "AAAA", "MX", "TXT", "NS", "CNAME", "SOA", "PTR", "CAA", "REVERSE"] as const;
export type DnsRecordType = (typeof DNS_RECORD_TYPES)[number];

/** The types a propagation check offers: no PTR, no reverse lookup. */
export const PROPAGATION_RECORD_TYPES = ["A", "AAAA", "MX", "TXT", "NS", "CNAME", "SOA", "CAA"] as const;

export interface DnsRecord {
  name: string;
  rtype: string;
  ttl: number;
  value: string;
}

export interface DnsResult {
  records: DnsRecord[];
  queryMs: number;
  resolver: string;
}

export interface TlsReport {
  subject: string;
  issuer: string;
  notBefore: string;
  notAfter: string;
  daysRemaining: number;
  sans: string[];
  serial: string;
  sigAlg: string;
  version: string;
  expired: boolean;
  selfSigned: boolean;
}

export interface WhoisResult {
  query: string;
  source: string;
  text: string;
}

const text = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** A DNS answer checked field by field: every shown value is text, every figure a number. */
export function readDnsResult(raw: unknown): DnsResult {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const records = Array.isArray(r.records) ? r.records : [];
  return {
    records: records
      .filter((x): x is Record<string, unknown> => typeof x === "object" && x !== null)
      .map((x) => ({ name: text(x.name), rtype: text(x.rtype), ttl: num(x.ttl), value: text(x.value) })),
    queryMs: num(r.queryMs),
    resolver: text(r.resolver),
  };
}

export function readTlsReport(raw: unknown): TlsReport {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  return {
    subject: text(r.subject),
    issuer: text(r.issuer),
    notBefore: text(r.notBefore),
    notAfter: text(r.notAfter),
    daysRemaining: Math.trunc(num(r.daysRemaining)),
    sans: Array.isArray(r.sans) ? r.sans.map(text) : [],
    serial: text(r.serial),
    sigAlg: text(r.sigAlg),
    version: text(r.version),
    expired: r.expired === true,
    selfSigned: r.selfSigned === true,
  };
}

export function readWhoisResult(raw: unknown): WhoisResult {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  return { query: text(r.query), source: text(r.source), text: text(r.text) };
}

/** The nameserver argument: the trimmed text, or null (the system resolver) when blank. */
export function nameserverArg(typed: string): string | null {
  const trimmed = typed.trim();
  return trimmed === "" ? null : trimmed;
}

/** The TLS port typed as text; 0 or anything that is not a number means 443. */
export function tlsPort(typed: string): number {
  const n = Number(typed);
  return Number.isNaN(n) || n === 0 ? 443 : n;
}

export type VerdictTone = "destructive" | "warning" | "success";

/** The certificate's expiry verdict: expired, expiring within 14 days, or the days left. */
export function tlsVerdict(report: Pick<TlsReport, "expired" | "daysRemaining">): { tone: VerdictTone; text: string } {
  if (report.expired) return { tone: "destructive", text: "Expired" };
  if (report.daysRemaining < 14) return { tone: "warning", text: `Expires in ${report.daysRemaining}d` };
  return { tone: "success", text: `${report.daysRemaining}d remaining` };
}

/** A latency in milliseconds with one decimal, or a dash. */
export function latencyText(ms: number | null): string {
  return ms === null ? "—" : `${ms.toFixed(1)} ms`;
}
