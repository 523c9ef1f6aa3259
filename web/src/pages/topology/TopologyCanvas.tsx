import { useState } from "react";
import { Globe, Laptop, Network, Route, Router, Server, type LucideIcon } from "lucide-react";
import { Breakable } from "../../components/ui/breakable";
import { edgeGeometry, LABEL_MAX, NODE_HEIGHT, NODE_WIDTH, SUBLABEL_MAX, truncate } from "../../lib/topology/layout";
import { edgePaint, nodePaint, tokenColour } from "../../lib/topology/svg";
import type { PlacedNode, TopologyKind, TopologyLayout } from "../../lib/topology/types";

export const KIND_ICON: Record<TopologyKind, LucideIcon> = {
  "this-host": Laptop,
  gateway: Router,
  hop: Route,
  target: Globe,
  switch: Network,
  host: Server,
};

const TOOLTIP_WIDTH = 260;

/** The icon takes the node's accent; nodes with a plain border get a muted icon. */
function iconToken(kind: TopologyKind): string {
  const paint = nodePaint(kind);
  if (kind === "this-host") return paint.label;
  return paint.stroke === "border" ? "muted-foreground" : paint.stroke;
}

function MapNode({ node, onHover }: { node: PlacedNode; onHover: (id: string | null) => void }) {
  const paint = nodePaint(node.kind);
  const Icon = KIND_ICON[node.kind];
  return (
    <g
      transform={`translate(${node.x},${node.y})`}
      data-node-id={node.id}
      onMouseEnter={() => onHover(node.id)}
      onMouseLeave={() => onHover(null)}
    >
      <rect
        width={NODE_WIDTH}
        height={NODE_HEIGHT}
        rx={12}
        fill={tokenColour(paint.fill)}
        stroke={tokenColour(paint.stroke)}
        strokeWidth={paint.strokeWidth}
        opacity={paint.opacity}
      />
      <Icon x={14} y={20} width={16} height={16} color={tokenColour(iconToken(node.kind))} aria-hidden="true" />
      <text x={42} y={node.sublabel !== null ? 22 : 32} fill={tokenColour(paint.label)} className="text-[12px] font-medium">
        {truncate(node.label, LABEL_MAX)}
      </text>
      {node.sublabel !== null && (
        <text x={42} y={38} fill={tokenColour(paint.sublabel)} className="font-mono text-[10px]">
          {truncate(node.sublabel, SUBLABEL_MAX)}
        </text>
      )}
    </g>
  );
}

/** The drawn map: edges under nodes, and a tooltip for the node under the pointer. */
export function TopologyCanvas({ layout }: { layout: TopologyLayout }) {
  const [hovered, setHovered] = useState<string | null>(null);
  const byId = new Map(layout.nodes.map((n) => [n.id, n]));
  const tip = hovered ? byId.get(hovered) : undefined;
  return (
    <div className="relative" style={{ width: layout.width, height: layout.height }}>
      <svg width={layout.width} height={layout.height} role="img" aria-label="Network topology map" data-testid="topology-svg">
        {layout.edges.map((edge) => {
          const from = byId.get(edge.from)!;
          const to = byId.get(edge.to)!;
          const g = edgeGeometry(from, to);
          const paint = edgePaint(edge.warn, edge.soft);
          return (
            <g key={edge.id} data-edge-id={edge.id}>
              <path
                d={g.path}
                fill="none"
                stroke={tokenColour(paint.stroke)}
                strokeWidth={paint.strokeWidth}
                strokeDasharray={paint.dash}
                opacity={paint.opacity}
              />
              {edge.label && (
                <text x={g.midX} y={g.midY - 4} textAnchor="middle" fill={tokenColour(paint.label)} className="font-mono text-[10px]">
                  {edge.label}
                </text>
              )}
            </g>
          );
        })}
        {layout.nodes.map((node) => (
          <MapNode key={node.id} node={node} onHover={setHovered} />
        ))}
      </svg>
      {tip && (
        <div
          role="tooltip"
          className="pointer-events-none absolute z-10 rounded-lg bg-card p-3 text-xs text-on-surface shadow-md ring-1 ring-border/60"
          style={{ left: Math.min(tip.x + 12, layout.width - 220), top: tip.y + 12, maxWidth: TOOLTIP_WIDTH }}
        >
          <div className="mb-1 font-semibold">{tip.label}</div>
          {tip.detail.map((line, i) => (
            <div key={i} className="break-words font-mono text-[11px] text-on-surface-variant">
              <Breakable text={line} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
