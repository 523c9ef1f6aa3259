import { describe, expect, it } from "vitest";
import { aggregateCidrs, freeBlocks, ipInSubnet, parseHostCounts, planVlsm, prefixForHosts } from "./vlsm";

const row = (p: ReturnType<typeof planVlsm>) =>
  p.allocations.map((a) => `${a.label} ${a.subnet.network}/${a.prefix}`);

describe("VLSM planner", () => {
  it("allocates the defaults largest first and lists them in input order", () => {
    const plan = planVlsm("192.168.1.0/24", parseHostCounts("50, 20, 10, 2"));
    expect(row(plan)).toEqual([
      "Subnet 1 192.168.1.0/26",
      "Subnet 2 192.168.1.64/27",
      "Subnet 3 192.168.1.96/28",
      "Subnet 4 192.168.1.112/31",
    ]);
    expect(plan.leftover).toEqual([
      { cidr: "192.168.1.114/31", addresses: 2 },
      { cidr: "192.168.1.116/30", addresses: 4 },
      { cidr: "192.168.1.120/29", addresses: 8 },
      { cidr: "192.168.1.128/25", addresses: 128 },
    ]);
    expect([plan.usedAddresses, plan.totalAddresses, Math.round((plan.usedAddresses / plan.totalAddresses) * 100)]).toEqual([114, 256, 45]);
  });

  it("orders by size and keeps input order among ties; aligns each block", () => {
    const plan = planVlsm("10.0.0.77/24", parseHostCounts("3 1,,  3  100"));
    expect(plan.base).toBe("10.0.0.0");
    expect(row(plan)).toEqual([
      "Subnet 1 10.0.0.128/29",
      "Subnet 2 10.0.0.144/32",
      "Subnet 3 10.0.0.136/29",
      "Subnet 4 10.0.0.0/25",
    ]);
    expect(plan.leftover.map((b) => b.cidr)).toEqual(["10.0.0.145/32", "10.0.0.146/31", "10.0.0.148/30", "10.0.0.152/29", "10.0.0.160/27", "10.0.0.192/26"]);
  });

  it.each([
    [1, 32], [2, 31], [3, 29], [6, 29], [7, 28], [62, 26], [63, 25], [254, 24], [255, 23],
    [2 ** 31 - 2, 1], [2 ** 32 - 2, 0], [2 ** 32, 0],
  ])("%i hosts need /%i", (h, p) => expect(prefixForHosts(h)).toBe(p));

  it.each([
    ["0", '"0" is not a positive whole number of hosts'],
    ["10, 2.5", '"2.5" is not a positive whole number of hosts'],
    ["-3", '"-3" is not a positive whole number of hosts'],
    ["ten", '"ten" is not a positive whole number of hosts'],
  ])("rejects host list %j", (text, message) => expect(() => parseHostCounts(text)).toThrow(message));

  it.each([
    ["192.168.1.0/24", "300", 'Cannot fit "Subnet 1" (300 hosts → /23) — 192.168.1.0/24 is exhausted'],
    ["10.0.0.0/30 ", "2, 2, 1", 'Cannot fit "Subnet 3" (1 hosts → /32) — 10.0.0.0/30  is exhausted'],
    ["10.0.0.0", "2", 'Missing prefix in "10.0.0.0" (expected a.b.c.d/n)'],
  ])("fails for %j with %j", (base, hosts, message) => expect(() => planVlsm(base, parseHostCounts(hosts))).toThrow(message));

  it("refuses a request below one host", () => {
    expect(() => planVlsm("10.0.0.0/24", [{ label: "Subnet 1", hosts: 0 }])).toThrow('"Subnet 1" must request at least 1 host');
  });

  it("fills a whole /0, continuing at 128.0.0.0 with a /1", () => {
    const plan = planVlsm("0.0.0.0/0", [{ label: "Subnet 1", hosts: 2 ** 31 - 2 }]);
    expect(row(plan)).toEqual(["Subnet 1 0.0.0.0/1"]);
    expect(plan.leftover).toEqual([{ cidr: "128.0.0.0/1", addresses: 2 ** 31 }]);
    expect(freeBlocks(0, 2 ** 32)).toEqual([{ cidr: "0.0.0.0/0", addresses: 2 ** 32 }]);
    expect(freeBlocks(2 ** 32 - 1, 2 ** 32)).toEqual([{ cidr: "255.255.255.255/32", addresses: 1 }]);
  });
});

describe("aggregation", () => {
  it.each([
    [["192.168.0.0/24", "192.168.1.0/24", "192.168.2.0/24", "192.168.3.0/24"], ["192.168.0.0/22"]],
    [["10.0.0.0/24", "10.0.0.128/25"], ["10.0.0.0/24"]],
    [["10.0.0.128/25", "10.0.0.0/24"], ["10.0.0.0/24"]],
    [["10.0.1.0/24", "10.0.2.0/24"], ["10.0.1.0/24", "10.0.2.0/24"]],
    [["10.0.0.5/24", "10.0.1.9/24"], ["10.0.0.0/23"]],
    [["10.0.3.0/24", "10.0.2.0/24", "10.0.0.0/23"], ["10.0.0.0/22"]],
    [["0.0.0.0/1", "128.0.0.0/1"], ["0.0.0.0/0"]],
    [["10.0.0.0/24", "10.0.0.0/24"], ["10.0.0.0/24"]],
  ])("%j → %j", (entries, out) => expect(aggregateCidrs(entries)).toEqual(out));

  it("names a bad entry", () => expect(() => aggregateCidrs(["10.0.0.0/24", "10.0.0.300/24"])).toThrow('Invalid IPv4 in "10.0.0.300/24"'));
});

describe("containment", () => {
  it.each([
    ["192.168.1.42", "192.168.1.0/24", true, "192.168.1.0", "192.168.1.255"],
    ["192.168.2.1", "192.168.1.0/24", false, "192.168.1.0", "192.168.1.255"],
    ["10.9.9.9", "10.1.2.3/8", true, "10.0.0.0", "10.255.255.255"],
    ["1.2.3.4", "0.0.0.0/0", true, "0.0.0.0", "255.255.255.255"],
    ["10.0.0.6", "10.0.0.5/32", false, "10.0.0.5", "10.0.0.5"],
  ])("%s in %s", (ip, net, inside, network, broadcast) => {
    const r = ipInSubnet(ip, net);
    expect([r.inside, r.subnet.network, r.subnet.broadcast]).toEqual([inside, network, broadcast]);
  });

  it.each([
    ["1.2.3", "10.0.0.0/8", "Invalid IPv4 address"],
    ["1.2.3.4", "10.0.0.0", 'Missing prefix in "10.0.0.0" (expected a.b.c.d/n)'],
  ])("rejects %s in %s", (ip, net, message) => expect(() => ipInSubnet(ip, net)).toThrow(message));
});
