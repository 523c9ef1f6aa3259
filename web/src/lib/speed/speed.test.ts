import { describe, expect, it } from "vitest";
import { compareToMedian, countryChoices, formatTableDate, regionMedians, REGION_STORAGE_KEY, startRegion } from "./comparison";
import { formatMbps } from "./format";
import { MLAB_MEDIANS } from "./medians";
import { ndt7Config } from "./ndt7";
import { rateSpeed } from "./rating";
import { clientMbps, downloadFacts, sanitizeSpeedResult, serverFacts, uploadMbps } from "./result";

describe("rateSpeed", () => {
  it.each([
    [null, 50, null, null],
    [600, 50, "Very fast", "good"],
    [500, null, "Very fast", "good"],
    [499.9, 10, "Fast", "good"],
    [100, 10, "Fast", "good"],
    [25, 10, "Good", "good"],
    [24.9, 2, "Basic", "warn"],
    [5, 1.9, "Basic down · weak up", "bad"],
    [4.9, 0.1, "Slow", "bad"],
    [4.9, 500, "Slow", "bad"],
    [600, 5, "Very fast down · weak up", "warn"],
    [80, 1.5, "Good down · weak up", "bad"],
    [80, 9.99, "Good down · weak up", "warn"],
    [80, 10, "Good", "good"],
  ])("down %s, up %s rates %s (%s)", (down, up, label, tone) => {
    const rating = rateSpeed(down, up);
    expect(rating?.label ?? null).toBe(label);
    expect(rating?.tone ?? null).toBe(tone);
  });

  it("names the weak upload in the blurb with the figures as shown", () => {
    expect(rateSpeed(80, 1.5)!.blurb).toBe(
      "Download is good (80.0 Mbps) but upload is only 1.5 Mbps, which can bottleneck video calls, backups, and large uploads.",
    );
    expect(rateSpeed(250, 1)!.blurb).toContain("is fast (250 Mbps)");
    expect(rateSpeed(30, 25)!.blurb).toBe("Comfortable for HD streaming and video calls.");
  });

  it.each([
    [99.94, "99.9 Mbps"],
    [99.96, "100.0 Mbps"],
    [100, "100 Mbps"],
    [0, "0.0 Mbps"],
    [null, "—"],
    [Number.NaN, "—"],
  ])("formats %s as %s", (mbps, text) => expect(formatMbps(mbps)).toBe(text));
});

describe("median table", () => {
  const rows = Object.entries(MLAB_MEDIANS.countries);
  it("holds the published figures and its shape", () => {
    expect(rows).toHaveLength(173);
    expect(MLAB_MEDIANS.global).toEqual({ down: 43, up: 17.5 });
    expect(MLAB_MEDIANS.countries.US).toEqual({ down: 129.1, up: 31.2 });
    expect(MLAB_MEDIANS.countries.GB).toEqual({ down: 82.2, up: 25.9 });
    expect(MLAB_MEDIANS.countries.DE).toEqual({ down: 49.7, up: 18.7 });
    expect(MLAB_MEDIANS.countries.IN).toEqual({ down: 28.8, up: 9.6 });
    expect(MLAB_MEDIANS.countries.JP).toEqual({ down: 70.3, up: 42.5 });
    // Only published figures are kept; every other country reads as unknown.
    const known = rows.filter(([, r]) => r.down !== null || r.up !== null).map(([code]) => code);
    expect(known.sort()).toEqual(["DE", "GB", "IN", "JP", "US"]);
    expect(rows.every(([code]) => /^[A-Z]{2}$/.test(code))).toBe(true);
  });

  it("offers the countries by English name", () => {
    const names = countryChoices().map((c) => c.name);
    expect(names).toContain("Germany");
    expect([...names].sort((a, b) => a.localeCompare(b, "en"))).toEqual(names);
  });
});

describe("median comparison", () => {
  it.each([
    ["stored global", "GLOBAL", "DE", "en-US", "GLOBAL"],
    ["stored country", "JP", "DE", "en-US", "JP"],
    ["stored unknown code, server in Germany", "ZZ", "DE", "en-US", "DE"],
    ["server country lacking both values falls to the language", null, "XX", "fr-FR", "FR"],
    ["server country with only an upload median", null, "YY", "en-US", "YY"],
    ["language region", null, null, "en-GB", "GB"],
    ["language without region", null, null, "en", "GLOBAL"],
    ["broken language tag", null, null, "!!", "GLOBAL"],
  ])("%s", (_name, stored, server, language, expected) => {
    if (stored) localStorage.setItem(REGION_STORAGE_KEY, stored);
    // Test rows: one country without figures, one with an upload figure only, one with both.
    const table = {
      ...MLAB_MEDIANS,
      countries: {
        ...MLAB_MEDIANS.countries,
        XX: { down: null, up: null },
        YY: { down: null, up: 47.5 },
        FR: { down: 100, up: 50 },
      },
    };
    expect(startRegion(server, table, language)).toBe(expected);
  });

  it.each([
    [86, 43, "median 43 Mbps", "2.0× median", "success"],
    [43, 43, "median 43 Mbps", "1.0× median", "success"],
    [21.5, 43, "median 43 Mbps", "50% of median", "muted"],
    [10.75, 43, "median 43 Mbps", "25% of median", "muted"],
    [10, 43, "median 43 Mbps", "23% of median", "warning"],
    [null, 43, "median 43 Mbps", null, null],
    [10, null, "median —", null, null],
    [10, 0, "median 0 Mbps", null, null],
  ])("figure %s against %s", (figure, median, medianText, ratio, tone) => {
    const cell = compareToMedian(figure, median);
    expect(cell.median).toBe(medianText);
    expect(cell.ratio?.text ?? null).toBe(ratio);
    expect(cell.ratio?.tone ?? null).toBe(tone);
  });

  it("reads unknown regions and values as unknown", () => {
    expect(regionMedians("GLOBAL")).toEqual({ down: 43, up: 17.5 });
    expect(regionMedians("LI").down).toBeNull();
    expect(regionMedians("ZZ")).toEqual({ down: null, up: null });
  });

  it("shows the table date in English, UTC, or as it stands", () => {
    expect(formatTableDate("2026-06-09")).toBe("Jun 9, 2026");
    expect(formatTableDate("soon")).toBe("soon");
  });
});

describe("measurement reports", () => {
  it.each([
    [{ machine: "mlab1-fra05", location: { city: "Frankfurt", country: "de" } }, "Frankfurt, de", "DE"],
    [{ machine: "mlab1-fra05", location: { country: "DE" } }, "DE", "DE"],
    [{ machine: "mlab1-fra05", location: { city: "Frankfurt" } }, "Frankfurt", null],
    [{ machine: "mlab1-fra05", location: {} }, "mlab1-fra05", null],
    [{ machine: "mlab1-fra05", location: { city: 7, country: ["DE"] } }, "mlab1-fra05", null],
    [{}, null, null],
    ["<b>x</b>", null, null],
  ])("server %j", (server, place, country) => {
    expect(serverFacts(server)).toEqual({ server: place, serverCountry: country });
  });

  it("takes the figures of a completed download from the client and the server's TCP facts", () => {
    const done = (tcp: Record<string, unknown>) => ({ LastClientMeasurement: { MeanClientMbps: 93.4 }, LastServerMeasurement: { TCPInfo: tcp } });
    expect(downloadFacts(done({ MinRTT: 12_500, RTT: 20_000, BytesSent: 1000, BytesRetrans: 25 }))).toEqual({
      downMbps: 93.4,
      latencyMs: 12.5,
      retransPct: 2.5,
    });
    expect(downloadFacts(done({ RTT: 20_000, BytesSent: 0, BytesRetrans: 0 }))).toEqual({ downMbps: 93.4, latencyMs: 20, retransPct: null });
    expect(downloadFacts(done({ MinRTT: "1", BytesSent: 10 }))).toEqual({ downMbps: 93.4, latencyMs: null, retransPct: null });
    expect(downloadFacts(undefined)).toEqual({ downMbps: null, latencyMs: null, retransPct: null });
  });

  it("reads live figures only from client measurements", () => {
    expect(clientMbps({ Source: "client", Data: { MeanClientMbps: 41 } })).toBe(41);
    expect(clientMbps({ Source: "server", Data: { MeanClientMbps: 41 } })).toBeNull();
    expect(clientMbps({ Source: "client", Data: { MeanClientMbps: Infinity } })).toBeNull();
    expect(uploadMbps({ LastClientMeasurement: { MeanClientMbps: 9.5 } })).toBe(9.5);
  });

  it("checks an imported result field by field", () => {
    expect(sanitizeSpeedResult({ downMbps: 50, upMbps: "9", latencyMs: 12, server: " Paris, FR ", serverCountry: "fr" })).toEqual({
      downMbps: 50,
      upMbps: null,
      latencyMs: 12,
      retransPct: null,
      server: "Paris, FR",
      serverCountry: "FR",
    });
    expect(sanitizeSpeedResult([1])).toBeNull();
  });

  it("configures the library with the policy consent, our workers and our name", () => {
    expect(ndt7Config("blob:d", "blob:u")).toEqual({
      userAcceptedDataPolicy: true,
      downloadworkerfile: "blob:d",
      uploadworkerfile: "blob:u",
      metadata: { client_name: "network-kvel", client_version: "0.1.53" },
    });
  });
});
