/** Small hop and snapshot builders shared by the path trace tests. */
import type { MtrHop, MtrUpdate } from "../lib/mtr/types";

export function hop(ttl: number, over: Partial<MtrHop> = {}): MtrHop {
  return {
    ttl,
    hosts: [`10.0.0.${ttl}`],
    sent: 1,
    recv: 1,
    lossPct: 0,
    lastMs: ttl * 1.5,
    avgMs: ttl * 1.5,
    bestMs: ttl * 1.5,
    worstMs: ttl * 1.5,
    stddevMs: 0,
    jitterMs: 0,
    ...over,
  };
}

export function update(round: number, hops: MtrHop[], over: Partial<MtrUpdate> = {}): MtrUpdate {
  return { target: "example.net", targetIp: "192.0.2.7", round, hops, ...over };
}
