/**
 * Builds the map's graph from what the other tools already know: this host, the default
 * gateway, the traced path, the switch neighbours and the swept LAN hosts.
 */
import type { InterfaceInfo } from "../interfaces/types";
import { parseMac } from "../vendor/database";
import type {
  SweepHost,
  TopologyEdge,
  TopologyGraph,
  TopologyHop,
  TopologyHost,
  TopologyInput,
  TopologyNode,
} from "./types";

const present = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";

/** "12.3 ms" under 100 ms, "153 ms" from there on, nothing for an unknown figure. */
export function formatLatency(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "";
  return ms >= 100 ? `${Math.round(ms)} ms` : `${ms.toFixed(1)} ms`;
}

/** The address a hop answered from: the first real entry, else whatever is there, else "*". */
export function hopAddress(hop: TopologyHop): string {
  const real = hop.hosts.find((h) => h !== "" && h !== "???");
  return real ?? hop.hosts[0] ?? "*";
}

const lossText = (loss: number | null): string => `${Math.round(loss ?? 0)}%`;

function hopEdgeLabel(hop: TopologyHop): string | undefined {
  const latency = formatLatency(hop.lastMs ?? hop.avgMs);
  const parts = [latency];
  if ((hop.lossPct ?? 0) > 0) parts.push(`${lossText(hop.lossPct)} loss`);
  const label = parts.filter((p) => p !== "").join(" · ");
  return label === "" ? undefined : label;
}

function isWarningHop(hop: TopologyHop): boolean {
  return (hop.lossPct ?? 0) > 0 || (hop.avgMs ?? hop.lastMs ?? 0) >= 150;
}

export function buildTopology(input: TopologyInput): TopologyGraph {
  const nodes: TopologyNode[] = [];
  const edges: TopologyEdge[] = [];
  const ids = new Set<string>();
  const edgeIds = new Set<string>();
  const addNode = (node: TopologyNode) => {
    if (ids.has(node.id)) return;
    ids.add(node.id);
    nodes.push(node);
  };
  const addEdge = (edge: TopologyEdge) => {
    if (edgeIds.has(edge.id)) return;
    edgeIds.add(edge.id);
    edges.push(edge);
  };

  const host = input.host;
  const iface = host?.iface ?? null;
  const hostIp = host?.ip ?? null;
  addNode({
    id: "this-host",
    kind: "this-host",
    label: present(iface) ? `This host (${iface})` : "This host",
    sublabel: present(hostIp) ? hostIp : null,
    detail: [
      `Interface: ${present(iface) ? iface : "unknown"}`,
      `IP: ${present(hostIp) ? hostIp : "unknown"}`,
      ...(present(host?.mac) ? [`MAC: ${host.mac}`] : []),
    ],
    layer: 0,
  });

  const gateway = (input.gateway ?? "").trim();
  const hasGateway = gateway !== "";
  if (hasGateway) {
    addNode({
      id: "gateway",
      kind: "gateway",
      label: "Gateway",
      sublabel: gateway,
      detail: ["Default gateway", `IP: ${gateway}`],
      layer: 1,
    });
    addEdge({ id: "e-root-gw", from: "this-host", to: "gateway", warn: false, soft: false });
  }
  const attach = hasGateway ? "gateway" : "this-host";

  let previous = attach;
  let layer = hasGateway ? 2 : 1;
  for (const hop of input.hops) {
    const address = hopAddress(hop);
    const answered = hop.recv !== 0;
    if (hasGateway && address === gateway) {
      previous = "gateway";
      continue;
    }
    const id = `hop-${hop.ttl}`;
    const avg = formatLatency(hop.avgMs);
    addNode({
      id,
      kind: "hop",
      label: answered ? address : "* * *",
      sublabel: `hop ${hop.ttl}`,
      detail: [
        `Hop ${hop.ttl}`,
        `Address: ${answered ? address : "no response"}`,
        ...(avg !== "" ? [`Avg: ${avg}`] : []),
        `Loss: ${lossText(hop.lossPct)}`,
      ],
      layer,
    });
    addEdge({ id: `e-${previous}-${id}`, from: previous, to: id, label: hopEdgeLabel(hop), warn: isWarningHop(hop), soft: false });
    previous = id;
    layer += 1;
  }

  if (input.target && input.hops.length > 0) {
    const { label, ip } = input.target;
    addNode({
      id: "target",
      kind: "target",
      label,
      sublabel: present(ip) ? ip : null,
      detail: [`Target: ${label}`, ...(present(ip) ? [`IP: ${ip}`] : [])],
      layer,
    });
    addEdge({ id: `e-${previous}-target`, from: previous, to: "target", warn: false, soft: false });
  }

  input.neighbors.forEach((n, i) => {
    const id = `switch-${n.sourceMac}-${present(n.portId) ? n.portId : i}`;
    const label = [n.deviceId, n.mgmtAddress, n.sourceMac].find(present) ?? n.sourceMac;
    const sublabel = [n.mgmtAddress, n.platform, n.protocol].find(present) ?? null;
    const detail = [`${n.protocol} neighbor`];
    if (present(n.deviceId)) detail.push(`Device: ${n.deviceId}`);
    if (present(n.portId)) detail.push(`Remote port: ${n.portId}`);
    if (present(n.platform)) detail.push(`Platform: ${n.platform}`);
    if (present(n.mgmtAddress)) detail.push(`Mgmt: ${n.mgmtAddress}`);
    if (n.vlan !== null) detail.push(`VLAN: ${n.vlan}`);
    addNode({ id, kind: "switch", label, sublabel, detail, layer: 1 });
    addEdge({
      id: `e-root-${id}`,
      from: "this-host",
      to: id,
      label: present(n.portId) ? n.portId : n.protocol,
      warn: false,
      soft: false,
    });
  });

  const skip = new Set<string>();
  if (present(hostIp)) skip.add(hostIp);
  if (hasGateway) skip.add(gateway);
  for (const node of nodes) if (node.sublabel !== null) skip.add(node.sublabel);
  for (const lan of input.lanHosts) {
    const id = `host-${lan.ip}`;
    if (skip.has(lan.ip) || ids.has(id)) continue;
    const vendor = present(lan.mac) ? (parseMac(lan.mac)?.vendor ?? null) : null;
    const detail = ["LAN host", `IP: ${lan.ip}`];
    if (present(lan.hostname)) detail.push(`Hostname: ${lan.hostname}`);
    if (present(lan.mac)) detail.push(`MAC: ${lan.mac}`);
    if (vendor) detail.push(`Vendor: ${vendor}`);
    if (lan.openPorts.length > 0) detail.push(`Open ports: ${lan.openPorts.join(", ")}`);
    addNode({
      id,
      kind: "host",
      label: present(lan.hostname) ? lan.hostname : lan.ip,
      sublabel: present(lan.hostname) ? lan.ip : vendor,
      detail,
      layer: hasGateway ? 2 : 1,
    });
    addEdge({ id: `e-${attach}-${id}`, from: attach, to: id, warn: false, soft: true });
  }

  return { nodes, edges };
}

function isLoopback(i: InterfaceInfo): boolean {
  const says = (t: string | null) => (t ?? "").toLowerCase().includes("loopback");
  return i.is_loopback || says(i.name) || says(i.description) || i.mac === "00:00:00:00:00:00";
}

const usableIpv4 = (i: InterfaceInfo): string | undefined => i.ipv4.find((a) => !a.startsWith("127."));

/** The interface the map starts from, and the /24 around its address when it has one. */
export function pickPrimaryInterface(list: readonly InterfaceInfo[]): { host: TopologyHost; subnet: string | null } | null {
  const primary = list.find((i) => !isLoopback(i) && present(i.mac) && usableIpv4(i) !== undefined);
  if (!primary) return null;
  const ip = usableIpv4(primary)!;
  const parts = ip.split(".");
  return {
    host: { iface: primary.name, ip, mac: primary.mac },
    subnet: parts.length === 4 ? `${parts.slice(0, 3).join(".")}.0/24` : null,
  };
}

const MAX_HOST_TEXT = 255;

/** The sweep's answer, checked record by record: anything not shaped like a host is dropped. */
export function parseSweepHosts(raw: unknown): SweepHost[] {
  if (!Array.isArray(raw)) return [];
  const hosts: SweepHost[] = [];
  for (const entry of raw) {
    if (typeof entry !== "object" || entry === null) continue;
    const r = entry as Record<string, unknown>;
    if (typeof r.ip !== "string" || r.ip === "" || r.ip.length > 64) continue;
    const text = (v: unknown) => (typeof v === "string" && v !== "" ? v.slice(0, MAX_HOST_TEXT) : null);
    const ports = Array.isArray(r.openPorts)
      ? r.openPorts.filter((p): p is number => Number.isInteger(p) && p >= 1 && p <= 65535)
      : [];
    hosts.push({ ip: r.ip, hostname: text(r.hostname), mac: text(r.mac), openPorts: ports });
  }
  return hosts;
}
