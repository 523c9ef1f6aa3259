import { describe, expect, it } from "vitest";
import { formatLease, parseDhcpOffers, parseLanRecords, parsePortList, parseSweepHosts, subnetFromInterfaces } from "./records";

describe("sweep ports field", () => {
  it.each([
    ["22, abc, 70000, 443", [22, 443]],
    ["", []],
    [" 80 ,,8080 ", [80, 8080]],
    ["0,1,65535,65536", [1, 65535]],
    ["22-25, -1, 3.5, 0x50, 22", [22]],
  ])("%j → %j", (text, ports) => {
    expect(parsePortList(text)).toEqual(ports);
  });
});

describe("subnet from the interface list", () => {
  const iface = (over: Record<string, unknown>) => ({ name: "eth0", description: null, ipv4: ["10.1.2.3"], ipv6: [], mac: "aa", is_up: true, is_loopback: false, ...over });
  it.each([
    ["first usable interface", [iface({ is_up: false, ipv4: ["172.16.0.9"] }), iface({})], "10.1.2.0/24"],
    ["only loopback and a down interface", [iface({ is_loopback: true, ipv4: ["127.0.0.1"] }), iface({ is_up: false })], null],
    ["127.x address on a normal interface", [iface({ ipv4: ["127.0.1.1"] })], null],
    ["no IPv4", [iface({ ipv4: [] })], null],
    ["malformed address skipped", [iface({ ipv4: ["10.1.2", 5, "192.168.50.20"] })], "192.168.50.0/24"],
    ["not a list", { oops: true }, null],
  ])("%s", (_n, list, cidr) => {
    expect(subnetFromInterfaces(list)).toBe(cidr);
  });
});

describe("lease", () => {
  it.each([
    [null, "—"],
    [0, "0 d"],
    [86400, "1 d"],
    [7200, "2 h"],
    [90, "90 s"],
    [300, "5 m"],
    [90000, "25 h"],
  ])("%s → %s", (secs, text) => {
    expect(formatLease(secs)).toBe(text);
  });
});

describe("received records are checked field by field", () => {
  it("sweep hosts", () => {
    expect(
      parseSweepHosts([
        { ip: "10.0.0.1", hostname: "gw.lan", mac: "aa:bb:cc:dd:ee:ff", openPorts: [22, "80", 0, 443.5, 443] },
        { ip: 5 },
        "x",
        { ip: "10.0.0.9", hostname: 3 },
      ]),
    ).toEqual([
      { ip: "10.0.0.1", hostname: "gw.lan", mac: "aa:bb:cc:dd:ee:ff", openPorts: [22, 443] },
      { ip: "10.0.0.9", hostname: null, mac: null, openPorts: [] },
    ]);
    expect(parseSweepHosts(null)).toEqual([]);
  });

  it("DHCP offers", () => {
    expect(
      parseDhcpOffers([
        { serverIp: "10.0.0.1", offeredIp: "10.0.0.50", subnet: "255.255.255.0", router: null, dns: ["1.1.1.1", 9], leaseSecs: 3600 },
        { serverIp: "10.0.0.2", leaseSecs: -5 },
        { offeredIp: "x" },
      ]),
    ).toEqual([
      { serverIp: "10.0.0.1", offeredIp: "10.0.0.50", subnet: "255.255.255.0", router: null, dns: ["1.1.1.1"], leaseSecs: 3600 },
      { serverIp: "10.0.0.2", offeredIp: null, subnet: null, router: null, dns: [], leaseSecs: null },
    ]);
  });

  it("LAN records", () => {
    expect(
      parseLanRecords([
        { source: "mDNS", name: "printer.local", address: "10.0.0.7", details: "A" },
        { source: "SSDP", name: null },
        { source: "SSDP", name: "x".repeat(3000) },
      ]).map((r) => [r.source, r.name.length, r.address]),
    ).toEqual([
      ["mDNS", 13, "10.0.0.7"],
      ["SSDP", 1024, null],
    ]);
  });
});
