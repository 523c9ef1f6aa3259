/** Places the map's nodes in columns, one per layer, each column centred vertically. */
import type { PlacedNode, TopologyGraph, TopologyLayout } from "./types";

export const NODE_WIDTH = 168;
export const NODE_HEIGHT = 56;
export const COLUMN_GAP = 96;
export const ROW_GAP = 28;
export const PADDING = 24;
export const MIN_MAP_WIDTH = 320;

export function layoutTopology(graph: TopologyGraph, containerWidth: number): TopologyLayout {
  const available = Math.max(containerWidth, MIN_MAP_WIDTH);
  const groups = new Map<number, TopologyGraph["nodes"]>();
  for (const node of graph.nodes) {
    const group = groups.get(node.layer);
    if (group) group.push(node);
    else groups.set(node.layer, [node]);
  }
  const layers = [...groups.keys()].sort((a, b) => a - b);
  const rows = Math.max(1, ...[...groups.values()].map((g) => g.length));
  const span = (n: number) => n * NODE_HEIGHT + (n - 1) * ROW_GAP;
  const contentHeight = span(rows);

  const placed = new Map<string, PlacedNode>();
  layers.forEach((layer, column) => {
    const group = groups.get(layer)!;
    const top = PADDING + (contentHeight - span(group.length)) / 2;
    group.forEach((node, row) => {
      placed.set(node.id, {
        ...node,
        row,
        x: PADDING + column * (NODE_WIDTH + COLUMN_GAP),
        y: top + row * (NODE_HEIGHT + ROW_GAP),
      });
    });
  });

  const columns = layers.length;
  const contentWidth = columns * NODE_WIDTH + Math.max(0, columns - 1) * COLUMN_GAP + 2 * PADDING;
  return {
    nodes: graph.nodes.map((n) => placed.get(n.id)!),
    edges: graph.edges.filter((e) => placed.has(e.from) && placed.has(e.to)),
    width: Math.max(available, contentWidth),
    height: contentHeight + 2 * PADDING,
  };
}

/** A curve from the source's right middle to the target's left middle, bending at mid-width. */
export function edgeGeometry(from: PlacedNode, to: PlacedNode): { path: string; midX: number; midY: number } {
  const x1 = from.x + NODE_WIDTH;
  const y1 = from.y + NODE_HEIGHT / 2;
  const x2 = to.x;
  const y2 = to.y + NODE_HEIGHT / 2;
  const midX = (x1 + x2) / 2;
  return { path: `M ${x1} ${y1} C ${midX} ${y1}, ${midX} ${y2}, ${x2} ${y2}`, midX, midY: (y1 + y2) / 2 };
}

/** Cuts a text to `max` characters, the last of them an ellipsis. */
export function truncate(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max - 1).join("") + "…" : text;
}

export const LABEL_MAX = 20;
export const SUBLABEL_MAX = 24;
