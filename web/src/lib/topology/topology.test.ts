import { describe, expect, it, vi } from "vitest";
import type { InterfaceInfo } from "../interfaces/types";
import { buildTopology, formatLatency, hopAddress, parseSweepHosts, pickPrimaryInterface } from "./build";
import { BAND_GAP, edgeGeometry, layoutTopology, NODE_HEIGHT, NODE_WIDTH, PADDING, truncate } from "./layout";
import { toTopologyNeighbor } from "./neighbors";
import { escapeXml, exportSize, exportSvgMarkup, hslTokenToRgb, renderPng, type RasterTools } from "./svg";
import type { SweepHost, TopologyHop, TopologyInput, TopologyNeighbor } from "./types";

const hop = (ttl: number, over: Partial<TopologyHop> = {}): TopologyHop => ({
  ttl,
  hosts: [`10.0.${ttl}.1`],
  recv: 3,
  lossPct: 0,
  lastMs: 5,
  avgMs: 5,
  ...over,
});
const lan = (ip: string, over: Partial<SweepHost> = {}): SweepHost => ({ ip, hostname: null, mac: null, openPorts: [], ...over });
const neighbor = (over: Partial<TopologyNeighbor> = {}): TopologyNeighbor => ({
  protocol: "LLDP",
  deviceId: "core-sw1",
  portId: "Gi1/0/1",
  platform: null,
  mgmtAddress: null,
  vlan: null,
  sourceMac: "00:00:0c:aa:bb:cc",
  ...over,
});
const input = (over: Partial<TopologyInput> = {}): TopologyInput => ({
  host: null,
  gateway: null,
  hops: [],
  target: null,
  neighbors: [],
  lanHosts: [],
  ...over,
});
const node = (graph: ReturnType<typeof buildTopology>, id: string) => graph.nodes.find((n) => n.id === id);
const edge = (graph: ReturnType<typeof buildTopology>, id: string) => graph.edges.find((e) => e.id === id);

describe("buildTopology", () => {
  it("with no data draws only this host, its facts unknown", () => {
    const g = buildTopology(input());
    expect(g.nodes).toEqual([
      { id: "this-host", kind: "this-host", label: "This host", sublabel: null, detail: ["Interface: unknown", "IP: unknown"], layer: 0 },
    ]);
    expect(g.edges).toEqual([]);
  });

  it("links a path from the gateway, folding a hop that answers from the gateway into it", () => {
    const g = buildTopology(
      input({
        host: { iface: "eth0", ip: "192.168.1.20", mac: "aa:bb:cc:dd:ee:ff" },
        gateway: " 192.168.1.1 ",
        hops: [hop(1, { hosts: ["192.168.1.1"] }), hop(2), hop(3, { hosts: [], recv: 0, lossPct: 100, lastMs: null, avgMs: null })],
        target: { label: "example.net", ip: "198.51.100.7" },
      }),
    );
    expect(g.nodes.map((n) => [n.id, n.layer])).toEqual([
      ["this-host", 0],
      ["gateway", 1],
      ["hop-2", 2],
      ["hop-3", 3],
      ["target", 4],
    ]);
    expect(node(g, "this-host")!.label).toBe("This host (eth0)");
    expect(node(g, "this-host")!.detail).toContain("MAC: aa:bb:cc:dd:ee:ff");
    expect(node(g, "gateway")!.sublabel).toBe("192.168.1.1");
    expect(g.edges.map((e) => e.id)).toEqual(["e-root-gw", "e-gateway-hop-2", "e-hop-2-hop-3", "e-hop-3-target"]);
    expect(node(g, "hop-3")).toMatchObject({ label: "* * *", sublabel: "hop 3" });
    expect(node(g, "hop-3")!.detail).toEqual(["Hop 3", "Address: no response", "Loss: 100%"]);
    expect(edge(g, "e-hop-2-hop-3")).toMatchObject({ label: "100% loss", warn: true });
    expect(node(g, "target")!.detail).toEqual(["Target: example.net", "IP: 198.51.100.7"]);
  });

  it.each([
    ["loss with a last latency", { lossPct: 20, lastMs: 12.3, avgMs: 14 }, "12.3 ms · 20% loss", true],
    ["slow average, no loss", { lossPct: 0, lastMs: null, avgMs: 150 }, "150 ms", true],
    ["fast and clean", { lossPct: 0, lastMs: 8.04, avgMs: 149.9 }, "8.0 ms", false],
    ["nothing known", { lossPct: null, lastMs: null, avgMs: null }, undefined, false],
  ])("hop edge: %s", (_name, over, label, warn) => {
    const g = buildTopology(input({ hops: [hop(1, over)] }));
    expect(edge(g, "e-this-host-hop-1")).toMatchObject({ label, warn, soft: false });
  });

  it.each([
    [["", "???", "10.0.0.9"], "10.0.0.9"],
    [["???"], "???"],
    [[], "*"],
  ])("hop address of %j is %s", (hosts, expected) => {
    expect(hopAddress(hop(1, { hosts }))).toBe(expected);
  });

  it("gives each switch port its own node and links it from this host", () => {
    const g = buildTopology(
      input({
        neighbors: [
          neighbor(),
          neighbor({ portId: "Gi1/0/2", deviceId: null, mgmtAddress: "10.9.9.9", vlan: 20 }),
          neighbor({ portId: null, deviceId: null, protocol: "CDP", platform: "C9300" }),
        ],
      }),
    );
    const switches = g.nodes.filter((n) => n.kind === "switch");
    expect(switches.map((n) => [n.id, n.label, n.sublabel, n.layer])).toEqual([
      ["switch-00:00:0c:aa:bb:cc-Gi1/0/1", "core-sw1", "LLDP", 1],
      ["switch-00:00:0c:aa:bb:cc-Gi1/0/2", "10.9.9.9", "10.9.9.9", 1],
      ["switch-00:00:0c:aa:bb:cc-2", "00:00:0c:aa:bb:cc", "C9300", 1],
    ]);
    expect(switches[1].detail).toEqual(["LLDP neighbor", "Remote port: Gi1/0/2", "Mgmt: 10.9.9.9", "VLAN: 20"]);
    expect(g.edges.map((e) => [e.from, e.label])).toEqual([
      ["this-host", "Gi1/0/1"],
      ["this-host", "Gi1/0/2"],
      ["this-host", "CDP"],
    ]);
  });

  it("adds each swept host once and never redraws a known address", () => {
    const g = buildTopology(
      input({
        host: { iface: "eth0", ip: "192.168.1.20", mac: null },
        gateway: "192.168.1.1",
        hops: [hop(1, { hosts: ["192.168.1.1"] }), hop(2, { hosts: ["192.168.1.77"] })],
        target: { label: "nas", ip: "192.168.1.50" },
        lanHosts: [
          lan("192.168.1.1"),
          lan("192.168.1.20"),
          lan("192.168.1.50"),
          lan("192.168.1.9", { hostname: "printer", mac: "00:00:0C:12:34:56", openPorts: [80, 443] }),
          lan("192.168.1.9"),
          lan("192.168.1.10", { mac: "00-1b-63-00-00-01" }),
          lan("192.168.1.11", { mac: "02:00:00:00:00:01" }),
        ],
      }),
    );
    const hosts = g.nodes.filter((n) => n.kind === "host");
    expect(hosts.map((n) => [n.id, n.label, n.sublabel, n.layer])).toEqual([
      ["host-192.168.1.9", "printer", "192.168.1.9", 2],
      ["host-192.168.1.10", "192.168.1.10", "Apple", 2],
      ["host-192.168.1.11", "192.168.1.11", null, 2],
    ]);
    expect(hosts[0].detail).toEqual([
      "LAN host",
      "IP: 192.168.1.9",
      "Hostname: printer",
      "MAC: 00:00:0C:12:34:56",
      "Vendor: Cisco Systems",
      "Open ports: 80, 443",
    ]);
    expect(g.edges.filter((e) => e.soft).map((e) => e.id)).toEqual([
      "e-gateway-host-192.168.1.9",
      "e-gateway-host-192.168.1.10",
      "e-gateway-host-192.168.1.11",
    ]);
  });

  it("hangs swept hosts off this host when there is no gateway", () => {
    const g = buildTopology(input({ lanHosts: [lan("10.0.0.5")] }));
    expect(node(g, "host-10.0.0.5")!.layer).toBe(1);
    expect(g.edges[0]).toMatchObject({ id: "e-this-host-host-10.0.0.5", from: "this-host", soft: true });
  });
});

describe("layoutTopology", () => {
  const five = ["1", "2", "3", "4", "5"].map((n) => lan(`192.168.1.${n}0`));
  it.each([
    ["nothing but this host", input(), 800, { columns: 1, rows: 1, width: 800, height: 104 }],
    ["narrow container", input(), 100, { columns: 1, rows: 1, width: 320, height: 104 }],
    // One column to a band: the hosts' column stands below the gateway's, which stands below this host.
    ["gateway and five hosts", input({ gateway: "192.168.1.1", lanHosts: five }), 400, { columns: 1, rows: 5, width: 400, height: 632 }],
    [
      "gateway, five hosts and one hop",
      input({ gateway: "192.168.1.1", lanHosts: five, hops: [hop(1)] }),
      1200,
      { columns: 3, rows: 6, width: 1200, height: 524 },
    ],
  ])("%s", (_name, data, width, expected) => {
    const layout = layoutTopology(buildTopology(data), width);
    const xs = new Set(layout.nodes.map((n) => n.x));
    const rows = Math.max(...layout.nodes.map((n) => n.row)) + 1;
    expect({ columns: xs.size, rows, width: layout.width, height: layout.height }).toEqual(expected);
  });

  // A long trace with a switch, the gateway and LAN hosts, in the widths the map card has at the
  // smallest window, the usual one and one wide enough for one band: nothing stands outside the map or on another
  // node, the map is no wider than its card, and the edges between bands run only through gaps.
  it.each([300, 618, 928, 2600])("fits a long trace into %i px", (width) => {
    const graph = buildTopology(
      input({
        host: { iface: "eth0", ip: "192.168.1.20", mac: null },
        gateway: "192.168.1.1",
        hops: Array.from({ length: 9 }, (_, i) => hop(i + 2)),
        target: { label: "www.university-campus.example", ip: "198.51.100.80" },
        neighbors: [neighbor({ portId: "GigabitEthernet1/0/24" })],
        lanHosts: five,
      }),
    );
    const layout = layoutTopology(graph, width);
    expect(layout.width).toBe(Math.max(width, 320));
    expect(layout.nodes.map((n) => n.id)).toContain("target");
    const inside = (v: number, from: number, to: number) => v > from && v < to;
    for (const n of layout.nodes) {
      expect(n.x).toBeGreaterThanOrEqual(PADDING);
      expect(n.x + NODE_WIDTH).toBeLessThanOrEqual(layout.width - PADDING);
      expect(n.y + NODE_HEIGHT).toBeLessThanOrEqual(layout.height - PADDING);
      for (const m of layout.nodes)
        if (m !== n) expect(inside(m.x, n.x - NODE_WIDTH, n.x + NODE_WIDTH) && inside(m.y, n.y - NODE_HEIGHT, n.y + NODE_HEIGHT)).toBe(false);
    }
    const byId = new Map(layout.nodes.map((n) => [n.id, n]));
    let crossing = 0;
    for (const e of layout.edges) {
      const from = byId.get(e.from)!;
      const to = byId.get(e.to)!;
      if (from.band === to.band) continue;
      crossing++;
      const [out, lane, into] = [...edgeGeometry(from, to).path.matchAll(/[HV] (-?[\d.]+)/g)].map((m) => Number(m[1]));
      expect(lane).toBe(to.bandTop - BAND_GAP / 2);
      for (const n of layout.nodes) {
        expect(inside(out, n.x, n.x + NODE_WIDTH)).toBe(false);
        expect(inside(into, n.x, n.x + NODE_WIDTH)).toBe(false);
        expect(inside(lane, n.y, n.y + NODE_HEIGHT)).toBe(false);
      }
    }
    expect(crossing > 0).toBe(width < 2600);
    // A label between two nodes of a band fits between them (a port name on this host's link).
    for (const e of layout.edges) {
      const from = byId.get(e.from)!;
      const to = byId.get(e.to)!;
      if (from.band === to.band && e.label) expect(Array.from(e.label).length * 6.2).toBeLessThanOrEqual(Math.max(4 * 6.2, to.x - from.x - NODE_WIDTH - 8));
    }
    const port = layout.edges.find((e) => e.to.startsWith("switch-"))!.label!;
    expect(port === "GigabitEthernet1/0/24" || (port.startsWith("Giga") && port.endsWith("…"))).toBe(true);
  });

  it("centres short columns and skips unused layer numbers", () => {
    const graph = {
      nodes: [
        { id: "a", kind: "this-host" as const, label: "a", sublabel: null, detail: [], layer: 0 },
        { id: "b", kind: "host" as const, label: "b", sublabel: null, detail: [], layer: 5 },
        { id: "c", kind: "host" as const, label: "c", sublabel: null, detail: [], layer: 5 },
        { id: "d", kind: "host" as const, label: "d", sublabel: null, detail: [], layer: 5 },
      ],
      edges: [{ id: "e", from: "a", to: "zz", warn: false, soft: false }],
    };
    const layout = layoutTopology(graph, 900);
    expect(layout.nodes.map((n) => [n.id, n.row, n.x, n.y])).toEqual([
      ["a", 0, 24, 108],
      ["b", 0, 288, 24],
      ["c", 1, 288, 108],
      ["d", 2, 288, 192],
    ]);
    expect(layout.edges).toEqual([]); // an edge to a node that is not there is not drawn
  });
});

describe("text formats", () => {
  it.each([
    [null, ""],
    [Number.NaN, ""],
    [Infinity, ""],
    [0, "0.0 ms"],
    [99.94, "99.9 ms"],
    [99.96, "100.0 ms"],
    [100, "100 ms"],
    [153.6, "154 ms"],
  ])("latency %s gives %j", (ms, text) => {
    expect(formatLatency(ms)).toBe(text);
  });

  it.each([
    ["a".repeat(20), 20, "a".repeat(20)],
    ["abcdefghijklmnopqrstuvwxy", 20, "abcdefghijklmnopqrs…"],
    ["x".repeat(25), 24, "x".repeat(23) + "…"],
    ["🙂".repeat(21), 20, "🙂".repeat(19) + "…"],
  ])("truncate(%j, %i)", (text, max, out) => {
    expect(truncate(text, max)).toBe(out);
  });
});

describe("pickPrimaryInterface", () => {
  const iface = (over: Partial<InterfaceInfo>): InterfaceInfo => ({
    name: "eth0",
    description: null,
    ipv4: ["192.168.7.42"],
    ipv6: [],
    mac: "aa:bb:cc:00:11:22",
    is_up: true,
    is_loopback: false,
    ...over,
  });
  it.each([
    ["none", [], null],
    ["skips loopbacks of every kind", [
      iface({ name: "lo", is_loopback: true }),
      iface({ name: "x", description: "Software Loopback Interface" }),
      iface({ name: "y", mac: "00:00:00:00:00:00" }),
      iface({ name: "wlan0", ipv4: ["10.0.0.3"] }),
    ], { host: { iface: "wlan0", ip: "10.0.0.3", mac: "aa:bb:cc:00:11:22" }, subnet: "10.0.0.0/24" }],
    ["needs a MAC and an address outside 127/8", [
      iface({ name: "tun0", mac: null }),
      iface({ name: "odd", ipv4: ["127.0.1.1"] }),
      iface({ name: "eth1", ipv4: ["127.0.0.2", "172.16.4.9"] }),
    ], { host: { iface: "eth1", ip: "172.16.4.9", mac: "aa:bb:cc:00:11:22" }, subnet: "172.16.4.0/24" }],
    ["no /24 for an address that is not dotted quad", [iface({ ipv4: ["10.1"] })], {
      host: { iface: "eth0", ip: "10.1", mac: "aa:bb:cc:00:11:22" },
      subnet: null,
    }],
  ])("%s", (_name, list, expected) => {
    expect(pickPrimaryInterface(list as InterfaceInfo[])).toEqual(expected);
  });
});

describe("received records", () => {
  it("keeps only sweep records with an address; ports and texts are checked", () => {
    expect(
      parseSweepHosts([
        { ip: "10.0.0.2", hostname: "nas", mac: "aa:bb:cc:dd:ee:ff", openPorts: [22, 0, "80", 70000, 443] },
        { ip: "" },
        { hostname: "no-ip" },
        null,
        { ip: "10.0.0.3", hostname: 7, mac: "" },
      ]),
    ).toEqual([
      { ip: "10.0.0.2", hostname: "nas", mac: "aa:bb:cc:dd:ee:ff", openPorts: [22, 443] },
      { ip: "10.0.0.3", hostname: null, mac: null, openPorts: [] },
    ]);
    expect(parseSweepHosts({ ip: "10.0.0.1" })).toEqual([]);
  });

  it.each([
    [{ protocol: "LLDP", sourceMac: "aa" }, true],
    [{ protocol: "STP", sourceMac: "aa" }, false],
    [{ protocol: "CDP", sourceMac: "" }, false],
    [{ protocol: "CDP" }, false],
    ["text", false],
  ])("neighbour record %j usable: %s", (raw, ok) => {
    expect(toTopologyNeighbor(raw) !== null).toBe(ok);
  });
});

describe("SVG export", () => {
  const tokens = (name: string) => ({ primary: "250 95% 67%", "primary-foreground": "0 0% 100%" })[name] ?? null;
  const hostile = '<script>alert("x")</script> & \'q\'';

  it.each([
    ["0 0% 100%", "rgb(255,255,255)"],
    ["0 0% 0%", "rgb(0,0,0)"],
    ["120 100% 50%", "rgb(0,255,0)"],
    ["250 95% 67%", "rgb(118,91,251)"],
    ["250deg 95% 67%", "rgb(118,91,251)"],
    ["", "#888888"],
    [null, "#888888"],
    ["red", "#888888"],
  ])("token %j becomes %s", (value, rgb) => {
    expect(hslTokenToRgb(value)).toBe(rgb);
  });

  it.each([
    ["<b>&</b>", "&lt;b&gt;&amp;&lt;/b&gt;"],
    [`"'`, "&quot;&apos;"],
    ["a\u0000b\u001Fc\uD800", "a\uFFFDb\uFFFDc\uFFFD"],
    ["tab\tok\n", "tab\tok\n"],
  ])("escapes %j", (raw, escaped) => {
    expect(escapeXml(raw)).toBe(escaped);
  });

  it("writes network texts as text, never as markup, in a well-formed file with header and legend", () => {
    const graph = buildTopology(
      input({
        gateway: "10.0.0.1",
        hops: [hop(1, { hosts: [hostile], lossPct: 10 })],
        target: { label: hostile, ip: null },
        neighbors: [neighbor({ deviceId: "sw\u0000<x>", portId: "</text><svg>" })],
        lanHosts: [lan("10.0.0.8", { hostname: "a&b" })],
      }),
    );
    const layout = layoutTopology(graph, 1200);
    const markup = exportSvgMarkup(layout, tokens);
    expect(markup.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg"')).toBe(true);
    expect(markup).not.toContain("<script");
    expect(markup).not.toContain("<x>");
    const doc = new DOMParser().parseFromString(markup, "image/svg+xml");
    expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
    const svg = doc.documentElement;
    const { width, height } = exportSize(layout);
    expect(height).toBe(layout.height + 96);
    expect([svg.getAttribute("viewBox"), svg.getAttribute("width"), svg.getAttribute("height")]).toEqual([
      `0 0 ${width} ${height}`,
      String(width),
      String(height),
    ]);
    const texts = Array.from(doc.getElementsByTagName("text"), (t) => t.textContent);
    expect(texts.slice(0, 2)).toEqual(["Network Topology", "Vorlinde"]);
    expect(texts).toContain('<script>alert("x")<…'); // the label, cut to 20 characters
    expect(texts).toContain("sw\uFFFD<x>");
    expect(texts).toContain("</text><svg>");
    expect(texts).toContain("a&b");
    expect(texts.slice(-6)).toEqual(["This host", "Gateway", "Hop", "Target", "Switch", "LAN host"]);
    expect(doc.getElementsByTagName("circle")).toHaveLength(layout.nodes.length);
    // Theme colours are resolved; unknown tokens fall back to grey; nothing refers to CSS variables.
    expect(markup).not.toContain("var(--");
    expect(markup).toContain('fill="rgb(118,91,251)"');
    expect(markup).toContain("#888888");
    expect(markup).not.toContain("class=");
  });

  it("renders the PNG at twice the file's size, and only logs a markup that will not load", async () => {
    const scale = vi.fn();
    const drawImage = vi.fn();
    let size: [number, number] = [0, 0];
    const tools: RasterTools = {
      loadImage: async (src) => {
        expect(src.startsWith("data:image/svg+xml;base64,")).toBe(true);
        expect(new TextDecoder().decode(Uint8Array.from(atob(src.split(",")[1]), (c) => c.charCodeAt(0)))).toBe("<svg>é</svg>");
        return {} as CanvasImageSource;
      },
      createCanvas: (w, h) => {
        size = [w, h];
        return {
          getContext: () => ({ scale, drawImage }),
          toBlob: (cb: BlobCallback) => cb(new Blob(["png"], { type: "image/png" })),
        } as unknown as HTMLCanvasElement;
      },
    };
    const blob = await renderPng("<svg>é</svg>", 300, 200, tools);
    expect(blob?.type).toBe("image/png");
    expect(size).toEqual([600, 400]);
    expect(scale).toHaveBeenCalledWith(2, 2);
    expect(drawImage).toHaveBeenCalledWith(expect.anything(), 0, 0, 300, 200);

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const broken = await renderPng("<svg>", 10, 10, { ...tools, loadImage: () => Promise.reject(new Error("no")) });
    expect(broken).toBeNull();
    expect(error).toHaveBeenCalledWith("topology PNG: SVG failed to load as image");
  });
});
