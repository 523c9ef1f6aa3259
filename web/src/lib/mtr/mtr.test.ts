import { describe, expect, it } from "vitest";
import { hop } from "../../test/mtrFixtures";
import { chartGeometry, niceCeiling } from "./chart";
import { allHopsTimedOut, hopLine, hopTone, hopsCsv, hopsCsvFileName, listedHops, roundPoint, sanitizeHop } from "./format";

describe("round point", () => {
  it.each([
    ["no hop answered yet", [], [hop(1, { recv: 0 }), hop(2, { recv: 0 })], { dest: null, loss: 0 }],
    ["deepest answering hop answered again", [hop(1), hop(3, { recv: 1 })], [hop(1, { recv: 2 }), hop(3, { recv: 2, lastMs: 7.5 })], { dest: 7.5, loss: 0 }],
    ["only intermediate hops answered", [hop(1), hop(3, { recv: 1 })], [hop(1, { recv: 2 }), hop(3, { recv: 1 })], { dest: null, loss: 100 }],
    ["a deeper hop answers for the first time", [hop(1)], [hop(1), hop(5, { recv: 1, lastMs: 20 })], { dest: 20, loss: 0 }],
    ["trailing silent hops are skipped", [], [hop(1, { lastMs: 3 }), hop(2, { recv: 0 })], { dest: 3, loss: 0 }],
  ])("%s", (_label, previous, hops, expected) => {
    expect(roundPoint(previous, { round: 7, hops })).toEqual({ round: 7, ...expected });
  });
});

describe("hop listing", () => {
  it.each([
    [hop(1, { hosts: ["192.168.1.1"], lossPct: 0, sent: 10, recv: 10, lastMs: 1.234, avgMs: 2.06 }),
      " 1. 192.168.1.1" + " ".repeat(29) + "   0.0%  10/10  Last: 1.2ms       Avg: 2.1ms"],
    [hop(12, { hosts: [], recv: 3, sent: 4, lossPct: 25, lastMs: 100, avgMs: 99.95 }),
      "12. ???" + " ".repeat(37) + "  25.0%    4/3  Last: 100.0ms     Avg: 100.0ms"],
    [hop(3, { hosts: ["10.9.9.9"], recv: 0, sent: 5, lossPct: 100, lastMs: null, avgMs: null }),
      " 3. 10.9.9.9" + " ".repeat(32) + " 100.0%    5/0  Last:     -       Avg:     -"],
  ])("formats %#", (h, line) => {
    expect(hopLine(h)).toBe(line);
  });

  it("leaves out hops with neither responder nor reply", () => {
    const hops = [hop(1), hop(2, { hosts: [], recv: 0 }), hop(3, { hosts: [], recv: 1 }), hop(4, { recv: 0 })];
    expect(listedHops(hops).map((h) => h.ttl)).toEqual([1, 3, 4]);
  });

  it.each([
    [{ recv: 0, lossPct: 100 }, "lost"],
    [{ recv: 5, lossPct: 9.9 }, "normal"],
    [{ recv: 5, lossPct: 10 }, "warn"],
    [{ recv: 1, lossPct: 99.9 }, "warn"],
    [{ recv: 1, lossPct: null }, "normal"],
  ])("tone of %j is %s", (over, tone) => {
    expect(hopTone(hop(1, over))).toBe(tone);
  });

  it.each([
    [[], false],
    [[hop(1, { lossPct: 100 }), hop(2, { lossPct: 100 })], true],
    [[hop(1, { lossPct: 100 }), hop(2, { lossPct: 99.9 })], false],
    [[hop(1, { lossPct: null })], false],
    [[hop(1, { lossPct: 100, unreachable: true })], false],
  ])("all timed out %#: %s", (hops, expected) => {
    expect(allHopsTimedOut(hops)).toBe(expected);
  });
});

describe("hops from elsewhere", () => {
  it("keep the unreachable mark only when it is exactly true", () => {
    expect(sanitizeHop({ ttl: 1, hosts: ["192.0.2.10"], unreachable: true })?.unreachable).toBe(true);
    expect(sanitizeHop({ ttl: 1, unreachable: "yes" })).not.toHaveProperty("unreachable");
    expect(sanitizeHop({ ttl: 1 })).not.toHaveProperty("unreachable");
  });
});

describe("CSV export", () => {
  it("writes every hop, silent ones included, with fixed decimals", () => {
    const csv = hopsCsv([
      hop(1, { hosts: ["192.168.1.1", "192.168.1.2"], lossPct: 12.345, sent: 8, recv: 7, lastMs: 1, avgMs: 1.005, bestMs: 0.5, worstMs: 3, stddevMs: 0.25, jitterMs: 0.1 }),
      hop(2, { hosts: [], recv: 0, lossPct: 100, lastMs: null, avgMs: null, bestMs: null, worstMs: null, stddevMs: null, jitterMs: null }),
    ]);
    expect(csv.split("\r\n")).toEqual([
      '"ttl","host","loss_pct","sent","recv","last_ms","avg_ms","best_ms","worst_ms","stddev_ms","jitter_ms"',
      '"1","192.168.1.1","12.3","8","7","1.00","1.00","0.50","3.00","0.25","0.10"',
      '"2","*","100.0","1","0","","","","","",""',
    ]);
  });

  it.each([
    ["a/b/c", "mtr-a_b_c.csv"],
    ["example.net", "mtr-example.net.csv"],
    ["fe80::1%eth0", "mtr-fe80__1_eth0.csv"],
    ["", "mtr-.csv"],
  ])("names the file for %j %s", (target, name) => {
    expect(hopsCsvFileName(target)).toBe(name);
  });
});

describe("latency chart", () => {
  it.each([
    [0, 10], [-3, 10], [0.7, 1], [1, 1], [1.01, 2], [2, 2], [3, 5], [5, 5], [5.1, 10], [42, 50], [180, 200], [999, 1000], [0.03, 0.05],
  ])("ceiling of %d is %d", (v, ceiling) => {
    expect(niceCeiling(v)).toBeCloseTo(ceiling, 10);
  });

  it("centres a single point and gives it a 6 px loss bar", () => {
    const g = chartGeometry([{ round: 1, dest: null, loss: 100 }], 460);
    expect(g.points).toEqual([{ x: 246, y: null, loss: 100 }]);
    expect(g.bars).toEqual([{ x: 243, width: 6, opacity: 0.28 }]);
    expect(g.runs).toEqual([]);
    expect(g.grid.map((l) => l.label)).toEqual(["0", "3", "5", "8", "10"]);
  });

  it("breaks the line at a lost round and scales to the ceiling", () => {
    const g = chartGeometry(
      [
        { round: 1, dest: 20, loss: 0 },
        { round: 2, dest: 40, loss: 0 },
        { round: 3, dest: null, loss: 100 },
        { round: 4, dest: 45, loss: 0 },
      ],
      346, // plot width 286
    );
    expect(g.ceiling).toBe(50);
    expect(g.points.map((p) => [p.x, p.y])).toEqual([[46, 123.2], [141.3, 50.4], [236.7, null], [332, 32.2]]);
    expect(g.runs.map((r) => r.line)).toEqual(["M46,123.2 L141.3,50.4", "M332,32.2"]);
    expect(g.runs[0].area).toBe("M46,123.2 L141.3,50.4 L141.3,196 L46,196 Z");
    expect(g.bars).toEqual([{ x: 201.5, width: 70.5, opacity: 0.28 }]);
    expect(g.grid.map((l) => l.label)).toEqual(["0", "13", "25", "38", "50"]);
  });

  it.each([
    [0.8, ["0", "0.3", "0.5", "0.8", "1"]],
    [0.04, ["0", "0.01", "0.03", "0.04", "0.05"]],
    [1.6, ["0", "0.5", "1", "1.5", "2"]],
    [4, ["0", "1", "3", "4", "5"]],
  ])("labels a sub-millisecond or small ceiling (largest %d ms) with distinct ticks", (dest, labels) => {
    const g = chartGeometry([{ round: 1, dest, loss: 0 }], 460);
    expect(g.grid.map((l) => l.label)).toEqual(labels);
  });
});
