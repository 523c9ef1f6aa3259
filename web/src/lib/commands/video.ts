/** The video-call check's network probes; their answers are checked by `video/network`. */
import { invoke } from "../bridge";

export interface ReachabilityTarget {
  id: string;
  label: string;
  host: string;
  port: number;
  proto: string;
}

/** `servers` as "host:port"; each is asked `count` times. */
export const vcStunProbe = (servers: string[], count: number) => invoke<unknown>("vc_stun_probe", { servers, count });
export const vcReachability = (targets: ReachabilityTarget[]) => invoke<unknown>("vc_reachability", { targets });
export const vcLinkQuality = () => invoke<unknown>("vc_link_quality");
