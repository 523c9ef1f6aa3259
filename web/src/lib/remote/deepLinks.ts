import { isDesktop, listen } from "../bridge";
import { parseCheckLink, type CheckTicket } from "./checkLink";

/** Links opened while the program runs arrive as this event, a list of URLs. */
export const NEW_URL_EVENT = "deep-link://new-url";

type Unlisten = () => void;

/** The first URL of a list that is a check link; anything else in the list is ignored. */
export function firstCheckTicket(urls: unknown): CheckTicket | null {
  if (!Array.isArray(urls)) return null;
  for (const url of urls) {
    if (typeof url !== "string") continue;
    const ticket = parseCheckLink(url);
    if (ticket) return ticket;
  }
  return null;
}

/**
 * Hands every check link the operating system gives the program to `onTicket`: the one it was
 * started with, then any opened later. Resolves to the function that stops listening; never
 * rejects, and reports nothing (a link of another form is simply not a check link).
 */
export async function openCheckLinks(onTicket: (ticket: CheckTicket) => void): Promise<Unlisten> {
  const none: Unlisten = () => {};
  if (!isDesktop()) return none;
  let plugins: typeof import("../plugins");
  try {
    plugins = await import("../plugins");
  } catch {
    return none;
  }
  try {
    const ticket = firstCheckTicket(await plugins.deepLinkCurrent());
    if (ticket) onTicket(ticket);
  } catch {
    // No start URL to read: nothing to open.
  }
  try {
    const unlisten = await listen<unknown>(NEW_URL_EVENT, (e) => {
      const ticket = firstCheckTicket(e.payload);
      if (ticket) onTicket(ticket);
    });
    return () => void unlisten();
  } catch {
    return none;
  }
}
