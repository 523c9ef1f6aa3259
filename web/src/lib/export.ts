/**
 * One way for every page to save, copy and print: through the backend inside the desktop app,
 * through the web platform in the browser preview.
 */
import { isDesktop } from "./bridge";
import * as system from "./commands/system";

export const CLIPBOARD_BLOCKED = "Clipboard copy was blocked.";
const DOWNLOAD_URL_LIFETIME_MS = 10_000;

/** Every character outside A-Z, a-z, 0-9, "." and "-" becomes "_". */
export function safeFileName(text: string): string {
  return text.replace(/[^A-Za-z0-9.-]/g, "_");
}

/** UTC date and time to the minute: year-month-day-hour-minute. */
export function reportStamp(date: Date = new Date()): string {
  return date.toISOString().slice(0, 16).replace(/[T:]/g, "-");
}

/** The browser's download of what `url` holds, saved as `fileName`. */
export function downloadUrl(url: string, fileName: string): void {
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

function download(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  downloadUrl(url, fileName);
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

/** True when written, false when the user cancelled the save dialog. */
export async function saveTextFile(
  fileName: string,
  contents: string,
  mimeType = "text/plain;charset=utf-8",
): Promise<boolean> {
  if (isDesktop()) return system.saveTextFile(fileName, contents);
  download(new Blob([contents], { type: mimeType }), fileName);
  return true;
}

/** Saves bytes (0-255 each); in the preview `blob` is what gets downloaded. */
export async function saveBinaryFile(fileName: string, data: Uint8Array, blob?: Blob): Promise<boolean> {
  if (isDesktop()) return system.saveBinaryFile(fileName, Array.from(data));
  download(blob ?? new Blob([data as BlobPart]), fileName);
  return true;
}

function copyWithTextArea(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  Object.assign(area.style, { position: "fixed", top: "0", left: "0", opacity: "0" });
  document.body.appendChild(area);
  area.focus();
  area.select();
  let ok = false;
  try {
    ok = document.execCommand("copy");
  } catch {
    ok = false;
  } finally {
    area.remove();
  }
  return ok;
}

export async function copyText(text: string): Promise<void> {
  if (isDesktop()) {
    await system.copyText(text);
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall through to the selection copy
  }
  if (!copyWithTextArea(text)) throw new Error(CLIPBOARD_BLOCKED);
}

/** Prints the current page with the print rules; only the macOS desktop build asks the backend. */
export async function printPage(): Promise<void> {
  const ua = navigator.userAgent;
  if (isDesktop() && ua.includes("Mac") && !ua.includes("Windows")) {
    await system.printPage();
    return;
  }
  window.print();
}
