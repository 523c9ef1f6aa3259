import { describe, expect, it } from "vitest";
import type { WifiNetwork } from "./networks";
import { centreFrequency, graphLayout, parseAp, planChannels, PLANNER_CHANNELS, RECOMMENDED_CHANNELS, type Band } from "./planner";

const net = (channel: string | null, band: string | null, signal: number | null = -50, ssid = "n"): WifiNetwork => ({
  ssid,
  bssid: null,
  channel,
  security: "WPA2",
  band,
  signal,
});

const plan = (nets: WifiNetwork[], band: Band = "2.4") => planChannels(nets).get(band)!;
const rec = (nets: WifiNetwork[], band: Band, ch: number) => plan(nets, band).scores.find((s) => s.channel === ch)!;

describe("channel tables", () => {
  it("has the candidate and recommendable channels per band", () => {
    expect(PLANNER_CHANNELS["2.4"]).toHaveLength(13);
    expect(PLANNER_CHANNELS["5"]).toHaveLength(25);
    expect(PLANNER_CHANNELS["6"]).toHaveLength(59);
    expect(PLANNER_CHANNELS["6"].at(-1)).toBe(233);
    expect(RECOMMENDED_CHANNELS["6"]).toHaveLength(15);
    expect(RECOMMENDED_CHANNELS["6"].at(-1)).toBe(229);
  });

  it.each([
    ["2.4", 1, 2412],
    ["2.4", 13, 2472],
    ["2.4", 14, 2484],
    ["5", 36, 5180],
    ["5", 165, 5825],
    ["6", 1, 5955],
    ["6", 229, 7095],
  ] as const)("centre of %s GHz channel %i is %i MHz", (band, ch, mhz) => {
    expect(centreFrequency(band, ch)).toBe(mhz);
  });
});

describe("parsing access points", () => {
  it.each([
    ["plain 2.4", net("6", "2.4 GHz"), { band: "2.4", channelNumber: 6, channelWidthMhz: 20 }],
    ["comma decimal", net("11", "2,4 GHz"), { band: "2.4", channelNumber: 11 }],
    ["width in the text", net("36 (80 MHz)", "5 GHz"), { band: "5", channelNumber: 36, channelWidthMhz: 80 }],
    ["width any case, no space", net("149,160mhz", "5 GHz"), { channelNumber: 149, channelWidthMhz: 160 }],
    ["5 GHz default width", net("44", "5 GHz"), { channelWidthMhz: 80 }],
    ["6 GHz", net("37", "6 GHz"), { band: "6", channelWidthMhz: 80 }],
    ["unknown signal is −100", net("1", "2.4 GHz", null), { signal: -100 }],
    ["channel 0 skipped", net("0", "5 GHz"), null],
    ["no leading digits skipped", net("ch 6", "2.4 GHz"), null],
    ["no channel skipped", net(null, "2.4 GHz"), null],
    ["no band skipped", net("6", null), null],
    ["unknown band skipped", net("6", "60 GHz"), { band: "6" }],
    ["band text without a band skipped", net("6", "GHz"), null],
  ])("%s", (_n, network, expected) => {
    const ap = parseAp(network);
    if (expected === null) expect(ap).toBeNull();
    else expect(ap).toMatchObject(expected);
  });
});

describe("planning", () => {
  it("an empty scan still plans 2.4 GHz: 1, 6, 11 best, channel 1 recommended", () => {
    const plans = planChannels([]);
    expect([...plans.keys()]).toEqual(["2.4"]);
    const p = plans.get("2.4")!;
    expect(p.scores.every((s) => s.interferenceScore === 0)).toBe(true);
    expect(p.scores.filter((s) => s.recommendation === "best").map((s) => s.channel)).toEqual([1, 6, 11]);
    expect(p.scores.filter((s) => s.recommendation === "congested")).toHaveLength(10);
    expect(p.bestChannel).toBe(1);
    const g = graphLayout(p);
    expect(g.bars.map((b) => b.score.channel)).toEqual(PLANNER_CHANNELS["2.4"]);
    expect(g.bars.every((b) => b.height === 6 && !b.occupied)).toBe(true);
  });

  it("one AP at −50 dBm on channel 6", () => {
    const p = plan([net("6", "2.4 GHz", -50)]);
    const byCh = new Map(p.scores.map((s) => [s.channel, s]));
    expect(byCh.get(6)!.recommendation).toBe("congested");
    expect(byCh.get(6)!.interferenceScore).toBeCloseTo((4 * 50) / 70);
    expect([1, 11].map((c) => byCh.get(c)!.recommendation)).toEqual(["best", "best"]);
    expect(p.bestChannel).toBe(1);
    expect(p.scores.filter((s) => s.aciAps.length > 0).map((s) => s.channel)).toEqual([3, 4, 5, 7, 8, 9]);
    expect(byCh.get(3)!.interferenceScore).toBeCloseTo(50 / 70);
  });

  it.each([
    ["two APs on 36 make it avoid whatever their signals", [net("36", "5 GHz", -95), net("36", "5 GHz", -99)], "5", 36, "avoid"],
    ["two APs at −100 on 36 still avoid", [net("36", "5 GHz", -100), net("36", "5 GHz", -120)], "5", 36, "avoid"],
    ["one AP on a recommendable channel: congested", [net("149", "5 GHz", -90)], "5", 149, "congested"],
    ["AP on a non-recommendable channel: avoid", [net("3", "2.4 GHz", -70)], "2.4", 3, "avoid"],
    ["non-recommendable channel without CCI: congested", [net("3", "2.4 GHz", -70)], "2.4", 2, "congested"],
  ] as const)("%s", (_n, nets, band, ch, expected) => {
    expect(rec([...nets], band, ch).recommendation).toBe(expected);
  });

  it("APs at −100 dBm or weaker add nothing but are counted", () => {
    const s = rec([net("36", "5 GHz", -100), net("40", "5 GHz", -130)], "5", 36);
    expect(s.interferenceScore).toBe(0);
    expect([s.cciAps.length, s.aciAps.length]).toEqual([1, 1]);
  });

  it("grades recommendable channels by normalised score", () => {
    // 1 sees a weak ACI AP from 3, 11 a strong one from 9, 6 sees both (ranges of 20 MHz)
    const p = plan([net("3", "2.4 GHz", -93), net("9", "2.4 GHz", -30)]);
    const r = (c: number) => p.scores.find((s) => s.channel === c)!;
    expect(r(1).interferenceScore).toBeCloseTo(0.1);
    expect(r(6).interferenceScore).toBeCloseTo(1.1);
    expect(r(11).interferenceScore).toBeCloseTo(1);
    expect([r(1).recommendation, r(6).recommendation, r(11).recommendation]).toEqual(["best", "congested", "congested"]);
    expect(p.bestChannel).toBe(1);
    // 6 sees half the load of 11, relative to the quiet 1
    const mid = plan([net("7", "2.4 GHz", -65), net("12", "2.4 GHz", -30)]);
    expect(mid.scores.filter((s) => [1, 6, 11].includes(s.channel)).map((s) => [s.interferenceScore, s.recommendation])).toEqual([
      [0, "best"],
      [0.5, "good"],
      [1, "congested"],
    ]);
  });

  it("an 80 MHz AP on 2.4 GHz overlaps every channel its range touches inside", () => {
    const p = plan([net("6 (80 MHz)", "2.4 GHz", -60)]);
    // 2437 ± 40 → 2397..2477; a channel of 20 MHz overlaps when its range starts below 2477 and ends above 2397
    expect(p.scores.filter((s) => s.aciAps.length > 0).map((s) => s.channel)).toEqual([1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13]);
  });

  it("channel 14 counts at 2484 MHz", () => {
    const p = plan([net("14", "2.4 GHz", -40)]);
    // at 2477 MHz it would also reach channel 11
    expect(p.scores.filter((s) => s.aciAps.length > 0).map((s) => s.channel)).toEqual([12, 13]);
    expect(p.scores.every((s) => s.cciAps.length === 0)).toBe(true);
  });

  it("bands get plans only with APs, in order; ties go to the first channel", () => {
    const plans = planChannels([net("37", "6 GHz"), net("0", "5 GHz"), net("100", "5 GHz", -80)]);
    expect([...plans.keys()]).toEqual(["2.4", "5", "6"]);
    expect(plans.get("5")!.bestChannel).toBe(36);
    expect(plans.get("6")!.bestChannel).toBe(5);
  });
});

describe("graph layout", () => {
  it.each([
    // APs, expected shown channels, bar width, gap
    ["channels with APs, CCI or ACI", [net("6", "2.4 GHz", -50)], [3, 4, 5, 6, 7, 8, 9], 48, 12],
    ["13 quiet channels", [], PLANNER_CHANNELS["2.4"], 44, 11],
  ] as const)("%s", (_n, nets, channels, width, gap) => {
    const g = graphLayout(plan([...nets]));
    expect(g.bars.map((b) => b.score.channel)).toEqual(channels);
    expect(g.bars[0].width).toBe(width);
    expect(g.bars[1].x - g.bars[0].x).toBe(width + gap);
    expect(g.width).toBe(channels.length * (width + gap) - gap + 40);
    expect(g.height).toBe(138);
  });

  it.each([
    [-50, 80],
    [-100, 8],
    [-120, 8],
    [-20, 118],
    [-97, 8],
    [-90, 16],
  ])("an AP at %i dBm makes a bar %i high", (signal, height) => {
    const bar = graphLayout(plan([net("6", "2.4 GHz", signal)])).bars.find((b) => b.score.channel === 6)!;
    expect(bar.height).toBe(height);
    expect(bar.y).toBe(120 - height);
  });

  it("keeps bars between 16 and 48 wide", () => {
    const many = PLANNER_CHANNELS["6"].map((c) => net(String(c), "6 GHz", -60));
    const g = graphLayout(planChannels(many).get("6")!);
    expect(g.bars).toHaveLength(59);
    expect(g.bars[0].width).toBe(16);
    expect(g.bars[1].x - g.bars[0].x).toBe(20);
  });
});
