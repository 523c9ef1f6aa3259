import { describe, expect, it } from "vitest";
import { installFakeIpc } from "../../test/fakeIpc";
import { nameserverArg, readDnsResult, readTlsReport, tlsPort, tlsVerdict } from "./lookups";
import { broadcastArg, displayedRound, readPortRows, roundLimitReached, scanPorts } from "./probes";
import { checkPropagation, PROPAGATION_RESOLVERS, type PropagationRow } from "./propagation";

describe("lookup inputs", () => {
  it.each([
    ["443", 443],
    ["8443", 8443],
    [" 993 ", 993],
    ["abc", 443],
    ["0", 443],
    ["", 443],
  ])("TLS port %j is %d", (typed, port) => {
    expect(tlsPort(typed)).toBe(port);
  });

  it.each([
    ["", null],
    ["   ", null],
    [" 1.1.1.1 ", "1.1.1.1"],
  ])("nameserver / broadcast %j → %j", (typed, arg) => {
    expect(nameserverArg(typed)).toBe(arg);
    expect(broadcastArg(typed)).toBe(arg);
  });

  it.each([
    [{ expired: false, daysRemaining: 13 }, "warning", "Expires in 13d"],
    [{ expired: false, daysRemaining: 14 }, "success", "14d remaining"],
    [{ expired: false, daysRemaining: 0 }, "warning", "Expires in 0d"],
    [{ expired: true, daysRemaining: 300 }, "destructive", "Expired"],
    [{ expired: true, daysRemaining: -5 }, "destructive", "Expired"],
  ])("certificate %j: %s %s", (report, tone, text) => {
    expect(tlsVerdict(report)).toEqual({ tone, text });
  });

  it("reads answers field by field, never passing markup-bearing objects through", () => {
    expect(
      readDnsResult({ records: [{ name: "a", rtype: "TXT", ttl: "60", value: { html: "<b>" } }, null, "x"], queryMs: 3.25, resolver: 7 }),
    ).toEqual({ records: [{ name: "a", rtype: "TXT", ttl: 0, value: "[object Object]" }], queryMs: 3.25, resolver: "7" });
    expect(readDnsResult(null)).toEqual({ records: [], queryMs: 0, resolver: "" });
    expect(readTlsReport({ sans: ["a", 1], expired: "yes", daysRemaining: 4.9 })).toMatchObject({ sans: ["a", "1"], expired: false, daysRemaining: 4 });
  });
});

describe("DNS propagation", () => {
  const resolvers = PROPAGATION_RESOLVERS.slice(0, 3);

  it("does nothing for a blank host", async () => {
    const rows: unknown[] = [];
    const asked: unknown[] = [];
    const ran = await checkPropagation("  ", "A", async (a) => asked.push(a), (i, r) => rows.push([i, r]), resolvers);
    expect([ran, rows, asked]).toEqual([false, [], []]);
  });

  it("asks every resolver with the trimmed name and settles each row on its own", async () => {
    const rows: PropagationRow[][] = [[], [], []];
    const asked: Array<{ host: string; server: string; record: string }> = [];
    await checkPropagation(
      " example.com ",
      "MX",
      async (args) => {
        asked.push(args);
        if (args.server === "8.8.8.8") return { records: [{ value: "10 mx1.example.com" }, { value: "20 mx2.example.com" }], queryMs: 12.34, resolver: "x" };
        if (args.server === "1.1.1.1") return { records: [], queryMs: 4, resolver: "x" };
        throw "timed out";
      },
      (i, row) => rows[i].push(row),
      resolvers,
    );
    expect(asked).toEqual(resolvers.map((r) => ({ host: "example.com", record: "MX", server: r.address })));
    expect(rows.map((r) => r[0].status)).toEqual(["loading", "loading", "loading"]);
    expect(rows.map((r) => r.at(-1))).toEqual([
      { status: "success", records: ["10 mx1.example.com", "20 mx2.example.com"], latency: 12.34, errorMsg: null },
      { status: "error", records: [], latency: 4, errorMsg: "No records returned" },
      { status: "error", records: [], latency: null, errorMsg: "timed out" },
    ]);
  });

  it("lists the eight resolvers in their fixed order", () => {
    expect(PROPAGATION_RESOLVERS.map((r) => r.id)).toEqual(["us", "eu", "ch", "jp", "cn", "ru", "au", "br"]);
  });
});

describe("probing helpers", () => {
  it.each([
    [3, 5, 3, false],
    [5, 5, 5, true],
    [7, 5, 5, true],
    [42, 0, 42, false],
  ])("round %d with limit %d shows %d, limit reached: %s", (round, limit, shown, reached) => {
    expect(displayedRound(round, limit)).toBe(shown);
    expect(roundLimitReached(round, limit)).toBe(reached);
  });

  it("scans the list the backend parsed, with the 800 ms time-out", async () => {
    const ipc = installFakeIpc({
      parse_ports_spec: () => [22, 80],
      port_scan: ({ ports }) => (ports as number[]).map((port) => ({ port, open: port === 22, service: port === 22 ? "ssh" : null })),
    });
    expect(await scanPorts("host.local", "80, 22, 22")).toEqual([
      { port: 22, open: true, service: "ssh" },
      { port: 80, open: false, service: null },
    ]);
    expect(ipc.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["parse_ports_spec", { spec: "80, 22, 22" }],
      ["port_scan", { target: "host.local", ports: [22, 80], timeoutMs: 800 }],
    ]);
  });

  it("stops before scanning when the list does not parse", async () => {
    const ipc = installFakeIpc({ parse_ports_spec: () => Promise.reject("Invalid port: http") });
    await expect(scanPorts("h", "http")).rejects.toBe("Invalid port: http");
    expect(ipc.calls.map((c) => c.cmd)).toEqual(["parse_ports_spec"]);
  });

  it("keeps only well-formed port rows", () => {
    expect(readPortRows([{ port: 1, open: 1, service: "" }, { port: "2" }, null])).toEqual([{ port: 1, open: false, service: null }]);
    expect(readPortRows("x")).toEqual([]);
  });
});
