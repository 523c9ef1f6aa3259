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

const MAX_REASON = 300;

/**
 * The closing line, with why the session ended when the backend knows it. The reason may quote
 * the server (its disconnect message, a signal name): control characters are dropped, so it can
 * never steer the terminal.
 */
export function closedNotice(reason?: unknown): string {
  if (typeof reason !== "string") return CLOSED_NOTICE;
  const text = reason.replace(/[\u0000-\u001f\u007f-\u009f]/g, "").trim().slice(0, MAX_REASON);
  return text === "" ? CLOSED_NOTICE : `${NL}${GREY}— session closed: ${text} —${RESET}`;
}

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
