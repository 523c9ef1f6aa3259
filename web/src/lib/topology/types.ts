/** The network map: its inputs, nodes, edges and laid-out form. */
import type { SweepHost } from "../lan/records";
import type { MtrHop } from "../mtr/types";

export type TopologyKind = "this-host" | "gateway" | "hop" | "target" | "switch" | "host";

export const TOPOLOGY_KINDS: readonly TopologyKind[] = ["this-host", "gateway", "hop", "target", "switch", "host"];

export interface TopologyNode {
  id: string;
  kind: TopologyKind;
  label: string;
  sublabel: string | null;
  /** Lines of the hover tooltip. */
  detail: string[];
  /** Column number before layout; unused numbers leave no empty column. */
  layer: number;
}

export interface PlacedNode extends TopologyNode {
  row: number;
  /** Which band of columns the node stands in (0 first), and where that band starts. */
  band: number;
  bandTop: number;
  x: number;
  y: number;
}

export interface TopologyEdge {
  id: string;
  from: string;
  to: string;
  label?: string;
  warn: boolean;
  soft: boolean;
}

/** This computer, as its primary interface shows it. */
export interface TopologyHost {
  iface: string | null;
  ip: string | null;
  mac: string | null;
}

/** The fields of a switch-neighbour record the map uses. */
export interface TopologyNeighbor {
  protocol: string;
  deviceId: string | null;
  portId: string | null;
  platform: string | null;
  mgmtAddress: string | null;
  vlan: number | null;
  sourceMac: string;
}

/** One answering host of a subnet sweep. */
/** A host the LAN sweep found. */
export type { SweepHost };

export type TopologyHop = Pick<MtrHop, "ttl" | "hosts" | "recv" | "lossPct" | "lastMs" | "avgMs">;

export interface TopologyInput {
  host: TopologyHost | null;
  gateway: string | null;
  hops: readonly TopologyHop[];
  target: { label: string; ip: string | null } | null;
  neighbors: readonly TopologyNeighbor[];
  lanHosts: readonly SweepHost[];
}

export interface TopologyGraph {
  nodes: TopologyNode[];
  edges: TopologyEdge[];
}

export interface TopologyLayout {
  nodes: PlacedNode[];
  edges: TopologyEdge[];
  width: number;
  height: number;
}
