import { describe, expect, it } from "vitest";
import { neighbor } from "../../test/discoveryFixtures";
import { AUDIT_CSV_HEADER, auditCsv, auditFileName, type LoggedPort } from "./audit";
import { isWirelessName, neighborKey, neighborSummary, parseNeighbor } from "./neighbor";

describe("wireless interface names", () => {
  it.each([
    ["Wi-Fi 2", true],
    ["wlan0", true],
    ["wlp2s0", true],
    ["WiFi", true],
    ["Wireless Network Connection", true],
    ["AirPort", true],
    ["en0", true],
    ["en0 (Wi-Fi)", true],
    ["en01", false],
    ["en1", false],
    ["Ethernet", false],
    ["eth0", false],
    ["enp3s0", false],
    ["", false],
    [null, false],
  ])("%s → %s", (name, wireless) => {
    expect(isWirelessName(name)).toBe(wireless);
  });
});

describe("neighbour records", () => {
  it.each([
    ["same port over LLDP", neighbor(), "LLDP:aa:bb:cc:dd:ee:ff:Gi1/0/7"],
    ["no port id", neighbor({ protocol: "CDP", portId: null }), "CDP:aa:bb:cc:dd:ee:ff:"],
  ])("key: %s", (_n, rec, key) => {
    expect(neighborKey(rec)).toBe(key);
  });

  it.each([
    ["not an object", "LLDP", null],
    ["unknown protocol", { protocol: "EDP", sourceMac: "aa" }, null],
    ["no source MAC", { protocol: "CDP" }, null],
    [
      "mistyped fields become null or are dropped",
      { protocol: "CDP", sourceMac: "aa", deviceId: 7, vlan: 4096, ttl: -1, capabilities: ["Switch", 3, null], mgmtAddress: "<b>x</b>" },
      { protocol: "CDP", sourceMac: "aa", deviceId: null, vlan: null, ttl: null, capabilities: ["Switch"], mgmtAddress: "<b>x</b>", portId: null },
    ],
    ["a whole record passes", neighbor(), neighbor()],
  ])("parse: %s", (_n, raw, expected) => {
    const parsed = parseNeighbor(raw);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });

  it("cuts oversized texts", () => {
    expect(parseNeighbor({ ...neighbor(), deviceId: "x".repeat(5000) })?.deviceId).toHaveLength(512);
  });

  it.each([
    ["every fact", neighbor(), "Switch: core-sw1\nPort: Gi1/0/7\nVLAN: 20\nMgmt IP: 10.0.0.2\nPlatform: C9300\nProtocol: LLDP\nSource MAC: aa:bb:cc:dd:ee:ff"],
    [
      "unknowns",
      neighbor({ deviceId: null, portId: null, vlan: null, mgmtAddress: "", platform: null, protocol: "CDP" }),
      "Switch: ?\nPort: ?\nProtocol: CDP\nSource MAC: aa:bb:cc:dd:ee:ff",
    ],
    ["VLAN 0 is known", neighbor({ vlan: 0, mgmtAddress: null, platform: null }), "Switch: core-sw1\nPort: Gi1/0/7\nVLAN: 0\nProtocol: LLDP\nSource MAC: aa:bb:cc:dd:ee:ff"],
  ])("summary: %s", (_n, rec, text) => {
    expect(neighborSummary(rec)).toBe(text);
  });
});

describe("audit CSV", () => {
  const entry = (over: Partial<LoggedPort>): LoggedPort => ({
    id: "port-1",
    location: "Room 204",
    timestamp: Date.UTC(2025, 2, 4, 9, 5),
    protocol: "LLDP",
    deviceId: "core-sw1",
    portId: "Gi1/0/7",
    vlan: 20,
    sourceMac: "aa:bb:cc:dd:ee:ff",
    mgmtAddress: "10.0.0.2",
    ...over,
  });

  it("writes the header and one row per entry in log order, unknowns empty", () => {
    const list = [entry({}), entry({ id: "p2", location: '=cmd "x"', deviceId: null, portId: null, vlan: null, mgmtAddress: null, protocol: "CDP" })];
    const lines = auditCsv(list, "en-US").split("\r\n");
    expect(lines[0]).toBe(AUDIT_CSV_HEADER.map((h) => `"${h}"`).join(","));
    const when = new Date(list[0].timestamp).toLocaleString("en-US");
    expect(lines[1]).toBe(`"Room 204","${when}","LLDP","core-sw1","Gi1/0/7","20","aa:bb:cc:dd:ee:ff","10.0.0.2"`);
    expect(lines[2]).toBe(`"'=cmd ""x""","${when}","CDP","","","","aa:bb:cc:dd:ee:ff",""`);
    expect(lines).toHaveLength(3);
  });

  it.each([
    ["en-US", "switch-port-audit-3_4_25.csv"],
    ["de-DE", "switch-port-audit-04.03.25.csv"],
    ["en-GB", "switch-port-audit-04_03_2025.csv"],
  ])("file name in %s", (locale, name) => {
    expect(auditFileName(new Date(2025, 2, 4, 12), locale)).toBe(name);
  });
});
