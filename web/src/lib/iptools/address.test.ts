import { describe, expect, it } from "vitest";
import {
  classifyIp,
  expandIPv6,
  formatCount,
  formatIPv6,
  intToBinaryIPv4,
  ipv6ToBigInt,
  ipVersion,
  isIPv4,
  isIPv6,
  parseCidrV4,
  prefixMask,
  subnetV4,
  subnetV6,
} from "./address";

describe("IPv4 parsing", () => {
  it.each([
    ["0.0.0.0", true],
    [" 255.255.255.255 ", true],
    ["192.168.1.10", true],
    ["01.2.3.4", false],
    ["1.2.3", false],
    ["1.2.3.4.5", false],
    ["256.1.1.1", false],
    ["1.2.3.-4", false],
    ["1.2.3.", false],
    ["1.2.3.4/24", false],
    ["", false],
  ])("isIPv4(%j) = %s", (text, ok) => expect(isIPv4(text)).toBe(ok));

  it.each([
    [-1, 0],
    [0, 0],
    [1, 0x80000000],
    [24, 0xffffff00],
    [31, 0xfffffffe],
    [32, 0xffffffff],
    [40, 0xffffffff],
  ])("prefixMask(%i)", (p, mask) => expect(prefixMask(p)).toBe(mask));

  it("writes binary octets", () => {
    expect(intToBinaryIPv4(0xc0a80100)).toBe("11000000.10101000.00000001.00000000");
  });
});

describe("subnetV4", () => {
  it.each([
    ["192.168.1.10", 24, "192.168.1.0", "255.255.255.0", "0.0.0.255", "192.168.1.255", "192.168.1.1", "192.168.1.254", 254, 256],
    ["10.0.0.0", 31, "10.0.0.0", "255.255.255.254", "0.0.0.1", "10.0.0.1", "10.0.0.0", "10.0.0.1", 2, 2],
    ["10.0.0.5", 32, "10.0.0.5", "255.255.255.255", "0.0.0.0", "10.0.0.5", "10.0.0.5", "10.0.0.5", 1, 1],
    ["0.0.0.0", 0, "0.0.0.0", "0.0.0.0", "255.255.255.255", "255.255.255.255", "0.0.0.1", "255.255.255.254", 4294967294, 4294967296],
    ["203.0.113.77", 30, "203.0.113.76", "255.255.255.252", "0.0.0.3", "203.0.113.79", "203.0.113.77", "203.0.113.78", 2, 4],
    ["255.255.255.255", 1, "128.0.0.0", "128.0.0.0", "127.255.255.255", "255.255.255.255", "128.0.0.1", "255.255.255.254", 2147483646, 2147483648],
  ])("%s/%i", (ip, prefix, network, netmask, wildcard, broadcast, first, last, usable, total) => {
    const s = subnetV4(ip, prefix);
    expect([s.network, s.netmask, s.wildcard, s.broadcast, s.firstHost, s.lastHost]).toEqual([
      network, netmask, wildcard, broadcast, first, last,
    ]);
    expect([s.usableHosts, s.totalAddresses]).toEqual([usable, total]);
    expect([s.isPointToPoint, s.isHostRoute]).toEqual([prefix === 31, prefix === 32]);
  });

  it.each([
    ["1.2.3", 24, "Invalid IPv4 address"],
    ["1.2.3.4", 33, "Prefix must be 0–32"],
    ["1.2.3.4", -1, "Prefix must be 0–32"],
    ["1.2.3.4", 2.5, "Prefix must be 0–32"],
  ])("rejects %s/%s", (ip, prefix, message) => expect(() => subnetV4(ip, prefix)).toThrow(message));
});

describe("IPv6", () => {
  it.each([
    ["::", "0000:0000:0000:0000:0000:0000:0000:0000"],
    ["2001:DB8::1", "2001:0db8:0000:0000:0000:0000:0000:0001"],
    ["::ffff:192.0.2.1", "0000:0000:0000:0000:0000:ffff:c000:0201"],
    ["fe80::1%eth0", "fe80:0000:0000:0000:0000:0000:0000:0001"],
    ["1:2:3:4:5:6:7::", "0001:0002:0003:0004:0005:0006:0007:0000"],
    ["1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"],
  ])("expands %s", (text, full) => expect(expandIPv6(text)).toBe(full));

  it.each([
    ["1::2::3", "Invalid IPv6 ('::' used more than once)"],
    ["1:2:3:4:5:6:7:8::9", "Invalid IPv6 (too many groups)"],
    ["1:2:3", "Invalid IPv6 (expected 8 groups)"],
    ["1.2.3.4", "Invalid IPv6 (expected 8 groups)"],
    ["::ffff:1.2.3.256", "Invalid embedded IPv4"],
    ["12345::", 'Invalid IPv6 group "12345"'],
    ["g::1", 'Invalid IPv6 group "g"'],
    ["", "Invalid IPv6 (expected 8 groups)"],
  ])("rejects %j", (text, message) => {
    expect(() => expandIPv6(text)).toThrow(message);
    expect(isIPv6(text)).toBe(false);
  });

  it.each([
    ["2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"],
    ["2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"],
    ["0:0:0:0:0:0:0:0", "::"],
    ["0:0:0:0:0:0:0:1", "::1"],
    ["1:0:0:0:0:0:0:0", "1::"],
    ["1:0:0:2:0:0:0:3", "1:0:0:2::3"],
  ])("compresses %s", (text, out) => expect(formatIPv6(ipv6ToBigInt(text))).toBe(out));

  it("writes the full form and refuses values outside 128 bits", () => {
    expect(formatIPv6(1n, false)).toBe("0000:0000:0000:0000:0000:0000:0000:0001");
    expect(() => formatIPv6(1n << 128n)).toThrow("IPv6 value out of range");
    expect(() => formatIPv6(-1n)).toThrow("IPv6 value out of range");
  });

  it.each([
    ["2001:db8::", 48, "2001:db8::", "2001:0db8:0000:0000:0000:0000:0000:0000", "2001:db8:0:ffff:ffff:ffff:ffff:ffff", "1.20 × 10²⁴"],
    ["2001:db8::1", 0, "::", "0000:0000:0000:0000:0000:0000:0000:0000", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "3.40 × 10³⁸"],
    ["fe80::abcd", 128, "fe80::abcd", "fe80:0000:0000:0000:0000:0000:0000:abcd", "fe80::abcd", "1"],
    ["2001:db8:1234:5678::9", 64, "2001:db8:1234:5678::", "2001:0db8:1234:5678:0000:0000:0000:0000", "2001:db8:1234:5678:ffff:ffff:ffff:ffff", "1.84 × 10¹⁹"],
  ])("subnetV6(%s/%i)", (ip, prefix, network, expanded, last, count) => {
    const s = subnetV6(ip, prefix);
    expect([s.network, s.networkExpanded, s.firstAddress, s.lastAddress]).toEqual([network, expanded, network, last]);
    expect(formatCount(s.totalAddresses)).toBe(count);
  });

  it.each([
    ["1.2.3.4", 64, "Invalid IPv6 address"],
    ["::1", 129, "Prefix must be 0–128"],
  ])("subnetV6 rejects %s/%i", (ip, prefix, message) => expect(() => subnetV6(ip, prefix)).toThrow(message));
});

describe("formatCount", () => {
  it.each([
    [0, "0"],
    [254, "254"],
    [4294967296, "4,294,967,296"],
    [999_999_999_999, "999,999,999,999"],
    [1_000_000_000_000, "1.00 × 10¹²"],
    [1n << 80n, "1.20 × 10²⁴"],
    [19_999_999_999_999n, "1.99 × 10¹³"],
  ])("%s", (n, text) => expect(formatCount(n)).toBe(text));
});

describe("ipVersion and parseCidrV4", () => {
  it.each([
    [" 10.0.0.1 ", 4],
    ["::1", 6],
    ["10.0.0.1/8", null],
    ["", null],
  ])("ipVersion(%j) = %s", (text, v) => expect(ipVersion(text)).toBe(v));

  it.each([
    [" 10.1.2.3 / 8 ", { address: 0x0a010203, prefix: 8 }],
    ["0.0.0.0/0", { address: 0, prefix: 0 }],
    ["1.2.3.4/32", { address: 0x01020304, prefix: 32 }],
  ])("parses %j", (text, parsed) => expect(parseCidrV4(text)).toEqual(parsed));

  it.each([
    ["10.0.0.0", 'Missing prefix in "10.0.0.0" (expected a.b.c.d/n)'],
    ["10.0.0/8", 'Invalid IPv4 in "10.0.0/8"'],
    ["10.0.0.0/33", 'Invalid prefix in "10.0.0.0/33" (expected 0–32)'],
    ["10.0.0.0/", 'Invalid prefix in "10.0.0.0/" (expected 0–32)'],
    ["10.0.0.0/8/9", 'Invalid prefix in "10.0.0.0/8/9" (expected 0–32)'],
  ])("rejects %j", (text, message) => expect(() => parseCidrV4(text)).toThrow(message));
});

describe("classifyIp", () => {
  it.each([
    ["255.255.255.255", "Limited broadcast", "special", "RFC 919", false, "E (reserved)"],
    ["0.1.2.3", '"This" network', "unspecified", "RFC 1122", false, "A"],
    ["100.64.0.1", "Shared (CGNAT)", "private", "RFC 6598", false, "A"],
    ["100.128.0.1", "Public", "global", undefined, true, "A"],
    ["172.31.255.255", "Private", "private", "RFC 1918", false, "B"],
    ["172.32.0.0", "Public", "global", undefined, true, "B"],
    ["198.19.255.255", "Benchmarking", "reserved", "RFC 2544", false, "C"],
    ["224.0.0.1", "Multicast", "multicast", "RFC 5771", false, "D (multicast)"],
    ["8.8.8.8", "Public", "global", undefined, true, "A"],
    ["2001:db8::1", "Documentation", "special", "RFC 3849", false, undefined],
    ["2001:1::1", "IETF protocol", "reserved", "RFC 2928", false, undefined],
    ["2002::1", "6to4", "global", "RFC 3056", true, undefined],
    ["3fff::1", "Global unicast", "global", "RFC 3587", true, undefined],
    ["4000::1", "Reserved", "reserved", undefined, false, undefined],
    ["::", "Unspecified", "unspecified", "RFC 4291", false, undefined],
    ["::ffff:10.0.0.1", "IPv4-mapped", "special", "RFC 4291", false, undefined],
    ["fdff::1", "Unique local (ULA)", "private", "RFC 4193", false, undefined],
    ["fe80::1%2", "Link-local", "link-local", "RFC 4291", false, undefined],
    ["ff02::1", "Multicast", "multicast", "RFC 4291", false, undefined],
  ])("%s", (ip, category, scope, rfc, isGlobal, legacyClass) => {
    const c = classifyIp(ip)!;
    expect({ category: c.category, scope: c.scope, rfc: c.rfc, isGlobal: c.isGlobal, legacyClass: c.legacyClass }).toEqual({
      category, scope, rfc, isGlobal, legacyClass,
    });
  });

  it.each([[""], ["   "], ["8.8.8"], ["host.example"]])("gives nothing for %j", (text) => expect(classifyIp(text)).toBeNull());
});
