import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc } from "../../test/fakeIpc";
import { isOpenNetwork, locationPlatform, parseWifiNetworks, runWifiScan, signalBars, sortBySignal } from "./networks";

afterEach(() => {
  delete window.__VORLINDE_IPC__;
});

describe("Wi-Fi display rules", () => {
  it.each([
    [-40, 4],
    [-55, 4],
    [-56, 3],
    [-65, 3],
    [-75, 2],
    [-85, 1],
    [-86, 0],
    [null, 0],
  ])("signal %s → %i bars", (signal, bars) => {
    expect(signalBars(signal)).toBe(bars);
  });

  it.each([
    ["Open", true],
    ["open (OWE transition)", true],
    ["none", true],
    ["--", true],
    ["", false],
    [null, false],
    ["WPA2-Personal", false],
    ["WPA2 WPA3", false],
  ])("security %j open: %s", (security, open) => {
    expect(isOpenNetwork(security)).toBe(open);
  });

  it.each([
    ["MacIntel", "", "mac"],
    ["", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "mac"],
    ["Win32", "", "windows"],
    ["", "Mozilla/5.0 (Windows NT 10.0)", "windows"],
    ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["", "", "unknown"],
  ] as const)("platform %j / %j → %s", (platform, ua, expected) => {
    expect(locationPlatform(platform, ua)).toBe(expected);
  });

  it("sorts strongest first, unknown signal last; checks each field", () => {
    const list = parseWifiNetworks([
      { ssid: "a", signal: -70 },
      { ssid: 5, signal: null, bssid: 7 },
      { ssid: "c", signal: -40, band: "5 GHz", channel: "36" },
      "junk",
    ]);
    expect(list[1]).toEqual({ ssid: "", bssid: null, channel: null, security: null, band: null, signal: null });
    expect(sortBySignal(list).map((n) => n.ssid)).toEqual(["c", "a", ""]);
  });
});

describe("Wi-Fi scan flow", () => {
  it.each([
    ["not required: scans", "notRequired", () => [{ ssid: "x" }], { kind: "networks" }, true],
    ["granted: scans", "granted", () => [], { kind: "networks", networks: [] }, true],
    ["not determined: asks and waits", "notDetermined", () => [], { kind: "notice", notice: "pending" }, false],
    ["denied: no scan", "denied", () => [], { kind: "notice", notice: "denied" }, false],
    [
      "the system's location refusal becomes the notice",
      "notRequired",
      () => Promise.reject("Windows location permission is required for WiFi scanning. Enable it in Settings."),
      { kind: "notice", notice: "denied" },
      true,
    ],
    [
      "another failure is shown verbatim",
      "notRequired",
      () => Promise.reject("There is no wireless interface on the system."),
      { kind: "error", message: "There is no wireless interface on the system." },
      true,
    ],
  ])("%s", async (_n, answer, scan, outcome, scanned) => {
    const ipc = installFakeIpc({ check_permission: () => answer, request_permission: () => answer, wifi_scan: scan });
    expect(await runWifiScan()).toMatchObject(outcome);
    expect(ipc.calls.some((c) => c.cmd === "wifi_scan")).toBe(scanned);
    expect(ipc.calls[0]).toEqual({ cmd: "check_permission", args: { permission: "location" } });
    expect(ipc.calls.some((c) => c.cmd === "request_permission")).toBe(answer === "notDetermined");
  });
});
