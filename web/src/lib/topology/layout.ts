/**
 * Places the map's nodes in columns, one per layer, each column centred vertically. The map fits
 * the width it is given: the gaps between columns narrow first, and when the columns still do not
 * fit they continue in a further band below, read again from the left.
 */
import type { PlacedNode, TopologyEdge, TopologyGraph, TopologyLayout } from "./types";

export const NODE_WIDTH = 168;
export const NODE_HEIGHT = 56;
export const COLUMN_GAP = 96;
export const MIN_COLUMN_GAP = 40;
export const ROW_GAP = 28;
export const BAND_GAP = 40;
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
  const span = (n: number) => n * NODE_HEIGHT + (n - 1) * ROW_GAP;

  // As many columns to a band as fit with the narrowest gap; the gap then widens to fill the band.
  const room = available - 2 * PADDING;
  const perBand = Math.max(1, Math.min(layers.length, Math.floor((room + MIN_COLUMN_GAP) / (NODE_WIDTH + MIN_COLUMN_GAP))));
  const gap = perBand > 1 ? Math.min(COLUMN_GAP, (room - perBand * NODE_WIDTH) / (perBand - 1)) : 0;
  const bands: number[][] = [];
  for (let i = 0; i < layers.length; i += perBand) bands.push(layers.slice(i, i + perBand));
  if (bands.length === 0) bands.push([]);

  const placed = new Map<string, PlacedNode>();
  let bandTop = PADDING;
  bands.forEach((bandLayers, band) => {
    const rows = Math.max(1, ...bandLayers.map((layer) => groups.get(layer)!.length));
    bandLayers.forEach((layer, column) => {
      const group = groups.get(layer)!;
      const top = bandTop + (span(rows) - span(group.length)) / 2;
      group.forEach((node, row) => {
        placed.set(node.id, {
          ...node,
          row,
          band,
          bandTop,
          x: PADDING + column * (NODE_WIDTH + gap),
          y: top + row * (NODE_HEIGHT + ROW_GAP),
        });
      });
    });
    bandTop += span(rows) + BAND_GAP;
  });

  const columns = Math.max(1, perBand);
  const contentWidth = columns * NODE_WIDTH + (columns - 1) * gap + 2 * PADDING;
  return {
    nodes: graph.nodes.map((n) => placed.get(n.id)!),
    edges: graph.edges.filter((e) => placed.has(e.from) && placed.has(e.to)).map((e) => fitLabel(e, placed)),
    width: Math.max(available, contentWidth),
    height: bandTop - BAND_GAP + PADDING,
  };
}

// The width of one character of an edge label (10 px monospace), and the least a cut label keeps.
const LABEL_CHAR_WIDTH = 6.2;
const LABEL_MIN_CHARS = 4;

/** An edge whose label is cut to the room between its two nodes (within a band). */
function fitLabel(edge: TopologyEdge, placed: Map<string, PlacedNode>): TopologyEdge {
  if (!edge.label) return edge;
  const from = placed.get(edge.from)!;
  const to = placed.get(edge.to)!;
  if (from.band !== to.band) return edge;  // drawn along the gap between bands, with room
  const room = to.x - (from.x + NODE_WIDTH) - 8;
  const max = Math.max(LABEL_MIN_CHARS, Math.floor(room / LABEL_CHAR_WIDTH));
  const label = truncate(edge.label, max);
  return label === edge.label ? edge : { ...edge, label };
}

/**
 * From the source's right middle to the target's left middle: a curve bending at mid-width within
 * a band; between bands, a path along the gaps (right of the source, through the space above the
 * target's band, down left of the target), which no node stands in.
 */
export function edgeGeometry(from: PlacedNode, to: PlacedNode): { path: string; midX: number; midY: number } {
  const x1 = from.x + NODE_WIDTH;
  const y1 = from.y + NODE_HEIGHT / 2;
  const x2 = to.x;
  const y2 = to.y + NODE_HEIGHT / 2;
  if (from.band !== to.band) {
    const out = x1 + 16;
    const into = x2 - 16;
    const lane = to.bandTop - BAND_GAP / 2;
    return { path: `M ${x1} ${y1} H ${out} V ${lane} H ${into} V ${y2} H ${x2}`, midX: (out + into) / 2, midY: lane };
  }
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
