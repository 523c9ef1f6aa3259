/**
 * The map's look (colours by node kind) and its stand-alone export: an SVG file with a header,
 * the map and a legend, every colour resolved to a fixed value, and a PNG rendered from it.
 * Every text written into the markup goes through `escapeXml`: names come from the network.
 */
import { saveBinaryFile, saveTextFile } from "../export";
import {
  edgeGeometry,
  LABEL_MAX,
  NODE_HEIGHT,
  NODE_WIDTH,
  SUBLABEL_MAX,
  truncate,
} from "./layout";
import type { PlacedNode, TopologyKind, TopologyLayout } from "./types";

export interface KindStyle {
  fill: string;
  stroke: string;
  legendKey: string;
}

/** Theme token names per kind, in legend order. */
export const KIND_STYLE: Record<TopologyKind, KindStyle> = {
  "this-host": { fill: "primary", stroke: "primary", legendKey: "topology.legend.thisHost" },
  gateway: { fill: "surface-container-high", stroke: "primary", legendKey: "topology.legend.gateway" },
  hop: { fill: "surface-container-high", stroke: "border", legendKey: "topology.legend.pathHop" },
  target: { fill: "surface-container-high", stroke: "success", legendKey: "topology.legend.target" },
  switch: { fill: "surface-container-high", stroke: "primary", legendKey: "topology.legend.switch" },
  host: { fill: "surface-container", stroke: "border", legendKey: "topology.legend.lanHost" },
};

/** A colour value that follows the theme. */
export const tokenColour = (name: string): string => `hsl(var(--${name}))`;

/** The colours and stroke of a node or edge, as token names. */
export function nodePaint(kind: TopologyKind) {
  const style = KIND_STYLE[kind];
  const own = kind === "this-host";
  return {
    fill: style.fill,
    stroke: style.stroke,
    strokeWidth: own ? 0 : 1.5,
    opacity: own ? 1 : 0.96,
    label: own ? "primary-foreground" : "on-surface",
    sublabel: own ? "primary-foreground" : "muted-foreground",
  };
}

export function edgePaint(warn: boolean, soft: boolean) {
  return {
    stroke: warn ? "warning" : "primary",
    strokeWidth: warn ? 2 : 1.5,
    dash: soft ? "4 4" : undefined,
    opacity: soft ? 0.5 : 0.8,
    label: warn ? "warning" : "muted-foreground",
  };
}

// Characters XML 1.0 cannot hold at all; a stray one would make the whole file unreadable.
const XML_FORBIDDEN = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** Text made safe for XML content and attribute values. */
export function escapeXml(text: string): string {
  return text
    .replace(XML_FORBIDDEN, "\uFFFD")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&apos;");
}

const FALLBACK_COLOUR = "#888888";

/** A token's "H S% L%" value as "rgb(r,g,b)", or the fallback grey when it cannot be read. */
export function hslTokenToRgb(value: string | null | undefined): string {
  const m = /^\s*(-?\d+(?:\.\d+)?)(?:deg)?\s+(\d+(?:\.\d+)?)%\s+(\d+(?:\.\d+)?)%\s*$/.exec(value ?? "");
  if (!m) return FALLBACK_COLOUR;
  const h = (((Number(m[1]) % 360) + 360) % 360) / 360;
  const s = Math.min(1, Number(m[2]) / 100);
  const l = Math.min(1, Number(m[3]) / 100);
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t0: number) => {
    let t = t0;
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  const [r, g, b] = s === 0 ? [l, l, l] : [channel(h + 1 / 3), channel(h), channel(h - 1 / 3)];
  return `rgb(${Math.round(r * 255)},${Math.round(g * 255)},${Math.round(b * 255)})`;
}

export type TokenReader = (name: string) => string | null;

/** Reads a theme token's current value from the document. */
export const documentTokens: TokenReader = (name) =>
  getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim() || null;

export const HEADER_HEIGHT = 52;
export const FOOTER_HEIGHT = 44;
const LABEL_FONT = 'font-size="12" font-weight="500" font-family="Poppins, system-ui, sans-serif"';
const MONO_FONT = 'font-size="10" font-family="monospace"';

/** Entries of the file's legend: label, fill, stroke. */
export const EXPORT_LEGEND: ReadonlyArray<[string, string, string]> = [
  ["This host", "#7458FD", "#7458FD"],
  ["Gateway", "#f0ecf8", "#7458FD"],
  ["Hop", "#f0f0f2", "#aaacb0"],
  ["Target", "#f0ecf8", "#7458FD"],
  ["Switch", "#f0ecf8", "#7458FD"],
  ["LAN host", "#f7f7f8", "#cdced0"],
];

function exportNode(node: PlacedNode, colour: (token: string) => string): string {
  const paint = nodePaint(node.kind);
  const stroke = colour(paint.stroke);
  const labelY = node.sublabel !== null ? 22 : 32;
  const parts = [
    `<g transform="translate(${node.x},${node.y})">`,
    `<rect width="${NODE_WIDTH}" height="${NODE_HEIGHT}" rx="12" fill="${colour(paint.fill)}" stroke="${stroke}" stroke-width="${paint.strokeWidth}" opacity="${paint.opacity}"/>`,
    `<circle cx="22" cy="28" r="5" fill="${stroke}" opacity="0.85"/>`,
    `<text x="42" y="${labelY}" fill="${colour(paint.label)}" ${LABEL_FONT}>${escapeXml(truncate(node.label, LABEL_MAX))}</text>`,
  ];
  if (node.sublabel !== null) {
    parts.push(
      `<text x="42" y="38" fill="${colour(paint.sublabel)}" ${MONO_FONT}>${escapeXml(truncate(node.sublabel, SUBLABEL_MAX))}</text>`,
    );
  }
  parts.push("</g>");
  return parts.join("");
}

/** The complete SVG file for a laid-out map, colours taken from `tokens`. */
export function exportSvgMarkup(layout: TopologyLayout, tokens: TokenReader = documentTokens): string {
  const W = layout.width;
  const H = layout.height;
  const T = H + HEADER_HEIGHT + FOOTER_HEIGHT;
  const cache = new Map<string, string>();
  const colour = (token: string) => {
    let value = cache.get(token);
    if (value === undefined) {
      value = hslTokenToRgb(tokens(token));
      cache.set(token, value);
    }
    return value;
  };
  const byId = new Map(layout.nodes.map((n) => [n.id, n]));

  const map: string[] = [];
  for (const edge of layout.edges) {
    const from = byId.get(edge.from);
    const to = byId.get(edge.to);
    if (!from || !to) continue;
    const g = edgeGeometry(from, to);
    const paint = edgePaint(edge.warn, edge.soft);
    const dash = paint.dash ? ` stroke-dasharray="${paint.dash}"` : "";
    map.push(
      `<path d="${g.path}" fill="none" stroke="${colour(paint.stroke)}" stroke-width="${paint.strokeWidth}" opacity="${paint.opacity}"${dash}/>`,
    );
    if (edge.label) {
      map.push(
        `<text x="${g.midX}" y="${g.midY - 4}" text-anchor="middle" fill="${colour(paint.label)}" ${MONO_FONT}>${escapeXml(edge.label)}</text>`,
      );
    }
  }
  for (const node of layout.nodes) map.push(exportNode(node, colour));

  const legend: string[] = [];
  const base = HEADER_HEIGHT + H + 22 + 4;
  let x = 20;
  for (const [label, fill, stroke] of EXPORT_LEGEND) {
    legend.push(
      `<rect x="${x}" y="${base - 7}" width="12" height="12" rx="3" fill="${fill}" stroke="${stroke}" stroke-width="1.5"/>`,
      `<text x="${x + 16}" y="${base + 2}" fill="#aaacb0" font-size="10" font-family="Poppins, system-ui, sans-serif">${escapeXml(label)}</text>`,
    );
    x += 16 + 5.8 * label.length + 14;
  }

  const svg = [
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${T}" width="${W}" height="${T}">`,
    `<rect width="${W}" height="${T}" fill="#ffffff"/>`,
    `<rect y="${HEADER_HEIGHT}" width="${W}" height="${H}" fill="#F5F1ED"/>`,
    `<rect width="${W}" height="${HEADER_HEIGHT}" fill="#7458FD"/>`,
    `<text x="20" y="33" fill="#ffffff" font-size="17" font-weight="600" font-family="Poppins, system-ui, sans-serif">Network Topology</text>`,
    `<text x="${W - 20}" y="33" text-anchor="end" fill="rgba(255,255,255,0.65)" font-size="12" font-family="Poppins, system-ui, sans-serif">Vorlinde</text>`,
    `<g transform="translate(0,${HEADER_HEIGHT})">${map.join("")}</g>`,
    `<rect y="${HEADER_HEIGHT + H}" width="${W}" height="${FOOTER_HEIGHT}" fill="#ffffff"/>`,
    `<line x1="0" y1="${HEADER_HEIGHT + H}" x2="${W}" y2="${HEADER_HEIGHT + H}" stroke="#e0dde8" stroke-width="1"/>`,
    ...legend,
    "</svg>",
  ];
  return `<?xml version="1.0" encoding="UTF-8"?>\n${svg.join("")}`;
}

/** The file's full size: the map plus header and footer. */
export function exportSize(layout: TopologyLayout): { width: number; height: number } {
  return { width: layout.width, height: layout.height + HEADER_HEIGHT + FOOTER_HEIGHT };
}

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export interface RasterTools {
  loadImage(src: string): Promise<CanvasImageSource>;
  createCanvas(width: number, height: number): HTMLCanvasElement;
}

const browserRaster: RasterTools = {
  loadImage: (src) =>
    new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error("image load failed"));
      img.src = src;
    }),
  createCanvas: (width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
};

/** The markup drawn at twice its size as PNG; null (logged) when the image cannot be loaded. */
export async function renderPng(
  markup: string,
  width: number,
  height: number,
  tools: RasterTools = browserRaster,
): Promise<Blob | null> {
  let image: CanvasImageSource;
  try {
    image = await tools.loadImage(`data:image/svg+xml;base64,${base64Utf8(markup)}`);
  } catch {
    console.error("topology PNG: SVG failed to load as image");
    return null;
  }
  const canvas = tools.createCanvas(width * 2, height * 2);
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.scale(2, 2);
  ctx.drawImage(image, 0, 0, width, height);
  return new Promise((resolve) => canvas.toBlob((blob) => resolve(blob), "image/png"));
}

export async function saveTopologySvg(layout: TopologyLayout): Promise<void> {
  await saveTextFile("topology.svg", exportSvgMarkup(layout), "image/svg+xml");
}

export async function saveTopologyPng(layout: TopologyLayout, tools?: RasterTools): Promise<void> {
  const { width, height } = exportSize(layout);
  const blob = await renderPng(exportSvgMarkup(layout), width, height, tools);
  if (!blob) return;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  await saveBinaryFile("topology.png", bytes, blob);
}
