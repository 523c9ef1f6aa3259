/** QR payloads and PNG export. */
import QRCode from "qrcode";
import { isDesktop } from "../bridge";
import { copyText, downloadUrl } from "../export";
import { bytesFromBase64 } from "./codecs";

export type QrMode = "text" | "url" | "wifi";
export type WifiSecurity = "WPA" | "WEP" | "nopass";

export const QR_LENGTH_WARNING = 500;
export const QR_FILE_NAME = "qrcode.png";

/** Backslash before each backslash, semicolon, comma and double quotation mark. */
export function escapeWifiField(text: string): string {
  return text.replace(/[\\;,"]/g, (c) => `\\${c}`);
}

export function wifiPayload(ssid: string, password: string, security: WifiSecurity | "" = "WPA"): string {
  return `WIFI:S:${escapeWifiField(ssid)};T:${security || "WPA"};P:${escapeWifiField(password)};;`;
}

/** The exported image: margin 1, error correction M, the brand's dark on its light. */
export function renderQrPng(payload: string, width: number): Promise<string> {
  return QRCode.toDataURL(payload, {
    margin: 1,
    width,
    errorCorrectionLevel: "M",
    color: { dark: "#011638", light: "#F5F1ED" },
  });
}

export function dataUrlBytes(dataUrl: string): Uint8Array {
  return bytesFromBase64(dataUrl.slice(dataUrl.indexOf(",") + 1));
}

/** Puts the QR's PNG on the clipboard; on any failure the payload text instead (silently). */
export async function copyQrPng(payload: string): Promise<boolean> {
  try {
    const url = await renderQrPng(payload, 512);
    const blob = new Blob([dataUrlBytes(url) as BlobPart], { type: "image/png" });
    await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
    return true;
  } catch {
    try {
      await copyText(payload);
    } catch {
      // nothing more to try
    }
    return false;
  }
}

/** Saves the QR as PNG; false when the user cancelled the save dialog. */
export async function saveQrPng(payload: string): Promise<boolean> {
  const url = await renderQrPng(payload, 1024);
  if (isDesktop()) {
    const { saveDialog, writeFile } = await import("../plugins");
    const path = await saveDialog({ defaultPath: QR_FILE_NAME, filters: [{ name: "PNG Image", extensions: ["png"] }] });
    if (path === null || path === undefined) return false;
    await writeFile(path, Array.from(dataUrlBytes(url)));
    return true;
  }
  downloadUrl(url, QR_FILE_NAME);
  return true;
}
