/** What a terminal view writes into its emulator besides the session's own output. */
import type { HostKeyPayload } from "./types";

const GREY = "\x1b[90m";
const RED = "\x1b[31m";
const YELLOW = "\x1b[33m";
const RESET = "\x1b[0m";
const NL = "\r\n";

const line = (colour: string, text: string) => `${colour}${text}${RESET}${NL}`;

export const PREVIEW_NOTICE = `${GREY}Terminal is available in the desktop app.${RESET}`;
export const CLOSED_NOTICE = `${NL}${GREY}— session closed —${RESET}`;

export function errorNotice(message: string): string {
  return `${NL}${RED}${message}${RESET}`;
}

/** The lines shown for a host-key event; the decision itself was the backend's. */
export function hostKeyNotice(e: Pick<HostKeyPayload, "status" | "host" | "expected" | "got">): string {
  const got = e.got ?? "";
  switch (e.status) {
    case "changed":
      return (
        NL +
        line(RED, `⚠ HOST KEY CHANGED for ${e.host} — refusing (possible MITM)`) +
        line(RED, `  expected ${e.expected ?? ""}`) +
        line(RED, `  received ${got}`)
      );
    case "store-reset":
      return (
        NL +
        line(YELLOW, "⚠ host key store was unreadable and has been reset — previous pins lost") +
        line(YELLOW, `  verify this fingerprint before trusting ${e.host}: ${got}`)
      );
    case "pin-failed":
      return (
        NL +
        line(YELLOW, `⚠ could not save the host key pin for ${e.host} — change detection is disabled until this is fixed`)
      );
    default:
      return line(GREY, `✓ host key pinned for ${e.host} — ${got}`);
  }
}
