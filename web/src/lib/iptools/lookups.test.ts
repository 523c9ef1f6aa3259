import { describe, expect, it, vi } from "vitest";
import { detectPublicIp, lookupBgp, parseBgpQuery, serviceDomain } from "./lookups";

function fakeFetch(routes: Record<string, () => Response | Promise<Response>>) {
  return vi.fn(async (input: RequestInfo | URL) => {
    const url = String(input);
    const path = Object.keys(routes).find((k) => url.includes(k));
    if (!path) throw new TypeError("Failed to fetch");
    return routes[path]();
  }) as unknown as typeof fetch & ReturnType<typeof vi.fn>;
}
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

describe("what-is-my-IP", () => {
  it("asks for JSON and reads the text ip", async () => {
    const f = fakeFetch({ "?format=json": () => json({ ip: "203.0.113.9" }) });
    expect(await detectPublicIp(f, "https://ip.example")).toBe("203.0.113.9");
    expect(String(f.mock.calls[0][0])).toBe("https://ip.example?format=json");
  });

  it.each([
    [{ ip: 42 }],
    [["203.0.113.9"]],
    [null],
    [{ address: "203.0.113.9" }],
  ])("gives nothing for %j", async (body) => {
    expect(await detectPublicIp(fakeFetch({ format: () => json(body) }))).toBeNull();
  });

  it.each([
    ["a server error", () => json({ ip: "1.1.1.1" }, 503)],
    ["an answer that is not JSON", () => new Response("<html>", { status: 200 })],
  ])("rejects %s", async (_, answer) => {
    await expect(detectPublicIp(fakeFetch({ format: answer }))).rejects.toThrow();
  });

  it("rejects a network failure and names the service's domain", async () => {
    await expect(detectPublicIp(fakeFetch({}))).rejects.toThrow("Failed to fetch");
    expect(serviceDomain("https://api.ipify.org")).toBe("api.ipify.org");
  });
});

describe("routing data", () => {
  it.each([
    ["as15169", { mode: "asn", asn: "15169" }],
    ["AS15169", { mode: "asn", asn: "15169" }],
    [" 15169 ", { mode: "asn", asn: "15169" }],
    ["8.8.8.0/24", { mode: "ip", resource: "8.8.8.0/24" }],
    ["1.1.1.1", { mode: "ip", resource: "1.1.1.1" }],
    ["AS15169x", { mode: "ip", resource: "AS15169x" }],
    ["  ", null],
  ])("parses %j", (text, q) => expect(parseBgpQuery(text)).toEqual(q));

  it("fetches both ASN endpoints and keeps only well-formed entries", async () => {
    const f = fakeFetch({
      "asn-neighbours": () =>
        json({ data: { neighbours: [{ asn: 3356, type: "left" }, { asn: "<b>x</b>", type: "left" }, { asn: 174 }, null, { asn: -1 }] } }),
      "announced-prefixes": () => json({ data: { prefixes: [{ prefix: "8.8.8.0/24" }, { prefix: 7 }, "x", { prefix: "2001:4860::/32" }] } }),
    });
    const r = await lookupBgp(parseBgpQuery("as15169")!, f, "https://rs.example");
    expect(r.neighbours).toEqual([{ asn: 3356, type: "left" }, { asn: 174, type: "" }]);
    expect(r.prefixes).toEqual(["8.8.8.0/24", "2001:4860::/32"]);
    expect(f.mock.calls.map((c) => String(c[0])).sort()).toEqual([
      "https://rs.example/data/announced-prefixes/data.json?resource=AS15169",
      "https://rs.example/data/asn-neighbours/data.json?resource=AS15169",
    ]);
  });

  it("reads routing status and prefix overview, encoding the resource", async () => {
    const f = fakeFetch({
      "routing-status": () => json({ data: { bgp_state: "announced", visibility_status: 99 } }),
      "prefix-overview": () => json({ data: { prefix: "8.8.8.0/24", asns: [{ asn: 15169, holder: "GOOGLE" }, { asn: "x" }, { asn: 1 }] } }),
    });
    const r = await lookupBgp(parseBgpQuery("8.8.8.0/24")!, f, "https://rs.example");
    expect(r.routingStatus).toEqual({ bgpState: "announced", visibility: undefined });
    expect(r.overview).toEqual({ prefix: "8.8.8.0/24", asns: [{ asn: 15169, holder: "GOOGLE" }, { asn: 1, holder: "" }] });
    expect(String(f.mock.calls[0][0])).toContain("resource=8.8.8.0%2F24");
  });

  it("leaves a result empty when its answer has no data, whatever the status", async () => {
    const f = fakeFetch({
      "routing-status": () => json({ status: "error", messages: [] }, 400),
      "prefix-overview": () => json({ data: "nope" }),
    });
    const r = await lookupBgp(parseBgpQuery("1.1.1.1")!, f);
    expect([r.routingStatus, r.overview]).toEqual([null, null]);
  });

  it.each([
    ["network failure", {}],
    ["non-JSON answer", { "asn-neighbours": () => new Response("oops"), "announced-prefixes": () => json({}) }],
  ])("rejects on a %s", async (_, routes) => {
    await expect(lookupBgp(parseBgpQuery("AS1")!, fakeFetch(routes))).rejects.toThrow();
  });
});
