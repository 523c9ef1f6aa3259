/**
 * Nearby Wi-Fi networks as wifi_scan answers them (checked field by field: SSIDs are whatever
 * the air carries), their display rules, and the scan flow with its permission steps.
 */
import { errorText } from "../bridge";
import { wifiScan } from "../commands/lan";
import { checkPermission, requestPermission } from "../commands/system";

export interface WifiNetwork {
  ssid: string;
  bssid: string | null;
  channel: string | null;
  security: string | null;
  band: string | null;
  signal: number | null;
}

const MAX_TEXT = 256;
const text = (v: unknown): string | null => (typeof v === "string" ? v.slice(0, MAX_TEXT) : null);

export function parseWifiNetworks(raw: unknown): WifiNetwork[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((o): o is Record<string, unknown> => typeof o === "object" && o !== null && !Array.isArray(o))
    .map((o) => ({
      ssid: text(o.ssid) ?? "",
      bssid: text(o.bssid),
      channel: text(o.channel),
      security: text(o.security),
      band: text(o.band),
      signal: typeof o.signal === "number" && Number.isFinite(o.signal) ? o.signal : null,
    }));
}

/** Strongest first; a network without a signal counts as −999 dBm. */
export function sortBySignal(list: readonly WifiNetwork[]): WifiNetwork[] {
  return [...list].sort((a, b) => (b.signal ?? -999) - (a.signal ?? -999));
}

/** 0 to 4 bars: −55 dBm and stronger 4, from −65 3, from −75 2, from −85 1. */
export function signalBars(signal: number | null): number {
  if (signal === null) return 0;
  if (signal >= -55) return 4;
  if (signal >= -65) return 3;
  if (signal >= -75) return 2;
  if (signal >= -85) return 1;
  return 0;
}

export function isOpenNetwork(security: string | null): boolean {
  const s = (security ?? "").toLowerCase();
  return s.includes("open") || s === "none" || s === "--";
}

export type LocationPlatform = "mac" | "windows" | "linux" | "unknown";

export function locationPlatform(platform: string, userAgent: string): LocationPlatform {
  if (/mac/i.test(platform) || /mac os x/i.test(userAgent)) return "mac";
  if (/win/i.test(platform) || /windows/i.test(userAgent)) return "windows";
  if (/linux/i.test(platform) || /linux/i.test(userAgent)) return "linux";
  return "unknown";
}

export type PermissionNotice = "denied" | "pending" | null;

export type WifiScanOutcome =
  | { kind: "networks"; networks: WifiNetwork[] }
  | { kind: "notice"; notice: "denied" | "pending" }
  | { kind: "error"; message: string };

/**
 * The translation key of a plain-words message for a scan failure the system reports in its own
 * words (no NetworkManager, no adapter, scanning refused); null for any other failure.
 */
export function wifiErrorKey(message: string): string | null {
  if (message.startsWith("Failed to run nmcli")) return "lanscan.wifi.errors.noNetworkManager";
  if (message.startsWith("NetworkManager is not running")) return "lanscan.wifi.errors.networkManagerStopped";
  if (message.startsWith("There is no wireless interface")) return "lanscan.wifi.errors.noAdapter";
  if (message.startsWith("Permission to scan for Wi-Fi networks was refused")) return "lanscan.wifi.errors.refused";
  return null;
}

const PERMISSION_PHRASES = ["location permission", "WiFi scanning requires permission"];

/** Asks for the location permission where the system has one, then scans. */
export async function runWifiScan(): Promise<WifiScanOutcome> {
  try {
    const state = await checkPermission("location");
    if (state === "notDetermined") {
      await requestPermission("location");
      return { kind: "notice", notice: "pending" };
    }
    if (state === "denied") return { kind: "notice", notice: "denied" };
    return { kind: "networks", networks: parseWifiNetworks(await wifiScan()) };
  } catch (err) {
    const message = errorText(err);
    if (PERMISSION_PHRASES.some((p) => message.includes(p))) return { kind: "notice", notice: "denied" };
    return { kind: "error", message };
  }
}
