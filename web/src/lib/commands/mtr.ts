/** The path trace (MTR); rounds, errors and the stop arrive as events. */
import { invoke } from "../bridge";
import type { MtrProtocol } from "../mtr/types";

export interface MtrOptions {
  protocol?: MtrProtocol;
  maxTtl?: number;
  /** The engine that needs no capability (datagram ICMP, UDP/TCP with the error queue). */
  unprivileged?: boolean;
  preferIpv6?: boolean;
  interfaceName?: string;
}

/** Starts a trace (replacing any running one); answers the resolved target address. */
export const startMtr = (target: string, options: MtrOptions) => invoke<string>("start_mtr", { target, options });
export const stopMtr = () => invoke<void>("stop_mtr");
