import { describe, expect, it } from "vitest";
import { PREVIEW_REPORT } from "./engine";
import {
  buildDeviceScript,
  detectPlatform,
  fixRequest,
  fixesForFinding,
  fixesForFindings,
  hasApplicableFix,
  validatePortName,
  type Platform,
} from "./fixes";
import type { FindingKey, HealthReport } from "./types";

const report = (over: Partial<HealthReport> = {}): HealthReport => ({ ...PREVIEW_REPORT, ...over });

describe("platform", () => {
  it.each<[string, string, Platform]>([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Win32", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "MacIntel", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "Linux x86_64", "linux"],
    ["Mozilla/5.0 (X11; FreeBSD amd64)", "", "linux"],
    ["SomethingElse/1.0", "", "unknown"],
  ])("%s", (ua, platform, expected) => {
    expect(detectPlatform(ua, platform)).toBe(expected);
  });
});

describe("catalogue", () => {
  it.each<[FindingKey, string[]]>([
    ["dns-fail", ["flush-dns", "set-dns-resolver"]],
    ["offline", ["renew-dhcp", "reset-interface"]],
    ["restricted-mtu", ["set-mtu"]],
    ["weak-wifi", ["advisory"]],
    ["half-duplex", ["advisory"]],
    ["link-errors", ["restart-switch-port", "clear-arp-cache", "advisory"]],
    ["high-latency", ["clear-arp-cache", "advisory"]],
    ["high-ttfb", ["advisory"]],
    ["high-retransmits", ["restart-switch-port", "advisory"]],
  ])("%s → %j", (finding, ids) => {
    const fixes = fixesForFinding(finding, report(), "linux");
    expect(fixes.map((f) => f.id)).toEqual(ids);
    expect(fixes.every((f) => f.finding === finding)).toBe(true);
    // weak signal, duplex and slow server have nothing to apply: no "Fix this"
    expect(fixes.some((f) => f.kind === "applicable")).toBe(!["weak-wifi", "half-duplex", "high-ttfb"].includes(finding));
  });

  it("clamps the MTU on Windows with the report's interface and path MTU", () => {
    const groups = fixesForFindings(report({ interface: "Ethernet", pmtu: 1492 }), null, null, "windows");
    expect(groups).toHaveLength(1);
    const [fix] = groups[0].fixes;
    expect(fix.title).toBe("Clamp the interface MTU to 1492");
    expect(fix.preview).toEqual({
      display: 'netsh interface ipv4 set subinterface "Ethernet" mtu=1492 store=persistent',
      elevated: true,
    });
    expect(fixRequest(fix)).toEqual({ fixId: "set-mtu", interface: "Ethernet", mtu: 1492, resolvers: null });
  });

  it.each<[Platform, string, string, boolean, string]>([
    ["windows", "flush-dns", "ipconfig /flushdns", false, ""],
    // Run as the user (the dialog must not promise a password prompt).
    ["linux", "flush-dns", "resolvectl flush-caches", false, ""],
    ["macos", "flush-dns", "dscacheutil -flushcache; sudo killall -HUP mDNSResponder", true, ""],
    [
      "linux",
      "set-dns-resolver",
      'nmcli connection modify "<connection of wlp2s0>" ipv4.dns 1.1.1.1,8.8.8.8 ipv4.ignore-auto-dns yes && nmcli device reapply wlp2s0 || resolvectl dns wlp2s0 1.1.1.1 8.8.8.8',
      true,
      "Changes a persistent system network setting.",
    ],
    ["windows", "renew-dhcp", "ipconfig /release && ipconfig /renew", true, "Briefly drops your network connection."],
    ["linux", "renew-dhcp", "nmcli device connect wlp2s0 || networkctl renew wlp2s0", true, "Briefly drops your network connection."],
    ["linux", "reset-interface", "ip link set wlp2s0 down && ip link set wlp2s0 up", true, "Briefly drops your network connection."],
    [
      "linux",
      "set-mtu",
      'nmcli connection modify "<connection of wlp2s0>" 802-11-wireless.mtu 1400 && nmcli device reapply wlp2s0 || ip link set wlp2s0 mtu 1400',
      true,
      "Changes a persistent system network setting.",
    ],
    ["unknown", "set-mtu", "networksetup -setMTU wlp2s0 1400", true, "Changes a persistent system network setting."],
  ])("%s %s preview", (platform, id, display, elevated, caution) => {
    const r = report({ online: false, dnsOk: false, pmtu: 1400 });
    const fix = fixesForFindings(r, null, null, platform)
      .flatMap((g) => g.fixes)
      .find((f) => f.id === id)!;
    expect(fix.preview).toEqual({ display, elevated });
    expect(fix.caution ?? "").toBe(caution);
  });

  it.each<[Platform, string]>([
    ["windows", "Wi-Fi"],
    ["linux", "eth0"],
    ["macos", "en0"],
  ])("an empty interface on %s becomes %s in previews and requests", (platform, name) => {
    const fixes = fixesForFinding("dns-fail", report({ interface: "" }), platform);
    expect(fixRequest(fixes[1])).toEqual({
      fixId: "set-dns-resolver",
      interface: name,
      mtu: null,
      resolvers: ["1.1.1.1", "8.8.8.8"],
    });
    expect(fixRequest(fixes[0])).toEqual({ fixId: "flush-dns", interface: null, mtu: null, resolvers: null });
  });

  it("offers nothing for a failed run or a missing report, and high retransmissions only with a speed result", () => {
    expect(fixesForFindings(report({ online: false }), "A health check is already running.", null, "linux")).toEqual([]);
    expect(fixesForFindings(null, null, null, "linux")).toEqual([]);
    const withSpeed = fixesForFindings(report(), null, { retransPct: 3 }, "linux");
    expect(withSpeed.map((g) => g.finding.key)).toEqual(["high-retransmits"]);
    expect(hasApplicableFix(withSpeed[0])).toBe(true);
    expect(hasApplicableFix(fixesForFindings(report({ wifiRssi: -80 }), null, null, "linux")[0])).toBe(false);
  });
});

describe("device scripts", () => {
  const [restart, arp] = fixesForFinding("link-errors", report(), "linux");

  it("restarts port Gi1/0/7 with the port in the name and in the third step", () => {
    const script = buildDeviceScript(restart, "Gi1/0/7");
    expect(script.id).toBe("remediation-restart-switch-port");
    expect(script.name).toBe("Remediation: Restart switch port (Gi1/0/7)");
    expect(script.description).toBe(restart.description);
    expect(script.steps.map((s) => s.send)).toEqual([
      "enable",
      "configure terminal",
      "interface Gi1/0/7",
      "shutdown",
      "no shutdown",
      "end",
    ]);
    expect(script.steps[4]).toEqual({ id: "pr5", type: "delay", value: "1000", send: "no shutdown" });
    expect(restart.device!.steps[2].send).toBe("interface {{port}}");
  });

  it("needs no port to clear the ARP cache, and refuses a fix without a device part", () => {
    expect(buildDeviceScript(arp, "ignored").name).toBe("Remediation: Clear ARP cache");
    expect(buildDeviceScript(arp, "").steps.map((s) => s.send)).toEqual(["enable", "clear arp-cache"]);
    expect(() => buildDeviceScript(fixesForFinding("offline", report(), "linux")[0], "x")).toThrow(
      "buildDeviceScript called on a non-device fix",
    );
  });

  it.each<[string, string | null]>([
    ["Gi0/1", null],
    ["  GigabitEthernet1/0/24  ", null],
    ["Eth1/1.100:2_a-b", null],
    ["", "Enter the interface/port (e.g. GigabitEthernet0/1)."],
    ["    ", "Enter the interface/port (e.g. GigabitEthernet0/1)."],
    ["Gi0/1;reload", "Port name contains unsupported characters."],
    ["Gi0/1\nreload", "Port name contains unsupported characters."],
    ["x".repeat(64), null],
    ["x".repeat(65), "Port name is too long."],
  ])("port %j", (name, error) => {
    expect(validatePortName(name)).toBe(error);
  });
});
