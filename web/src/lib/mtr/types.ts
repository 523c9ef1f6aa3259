/** Records of the backend's path trace (MTR) session, as its events carry them. */

export type MtrProtocol = "icmp" | "udp" | "tcp";

export const MTR_PROTOCOLS: readonly MtrProtocol[] = ["icmp", "udp", "tcp"];

export function isMtrProtocol(value: unknown): value is MtrProtocol {
  return typeof value === "string" && (MTR_PROTOCOLS as readonly string[]).includes(value);
}

/** One hop of a round's snapshot; the millisecond figures are null until the hop has answered. */
export interface MtrHop {
  ttl: number;
  hosts: string[];
  sent: number;
  recv: number;
  lossPct: number | null;
  lastMs: number | null;
  avgMs: number | null;
  bestMs: number | null;
  worstMs: number | null;
  stddevMs: number | null;
  jitterMs: number | null;
  spark?: Array<number | null>;
  /** The path ends here: the machine's own stack found no host behind the next hop. */
  unreachable?: boolean;
}

/** Payload of "mtr://update": the whole hop table after one more round. */
export interface MtrUpdate {
  target: string;
  targetIp: string;
  round: number;
  hops: MtrHop[];
}

/** Payload of "mtr://error" (and of the store's own failures). */
export interface ErrorPayload {
  message: string;
  needsPrivilege: boolean;
}

/** One round of the destination-latency series. */
export interface RoundPoint {
  round: number;
  dest: number | null;
  loss: number;
}

export interface SavedTrace {
  id: string;
  name: string;
  target: string;
  targetIp: string | null;
  protocol: MtrProtocol;
  maxTtl: number;
  timestamp: number;
  round: number;
  hops: MtrHop[];
}
