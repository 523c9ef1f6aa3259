/**
 * Check links: "kvel://check?id=<32 hex>&v=1#k=<key>". The id names the request on the relay; the
 * key rides in the fragment so it never reaches the relay.
 */

/** The pair a check link carries. */
export interface CheckTicket {
  id: string;
  key: string;
}

const ID_PATTERN = /^[0-9a-f]{32}$/;
const KEY_PATTERN = /^[A-Za-z0-9_-]{40,64}$/;

/**
 * Reads a check link, or just its query and fragment pasted as a code. Answers the ticket, or null
 * for anything else. Only the id and the key are examined: the scheme, the host and the version
 * parameter are not, so a later link version still opens.
 */
export function parseCheckLink(text: string): CheckTicket | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const hash = trimmed.indexOf("#");
  const linkPart = hash < 0 ? trimmed : trimmed.slice(0, hash);
  const fragment = hash < 0 ? "" : trimmed.slice(hash + 1);
  const question = linkPart.indexOf("?");
  if (question < 0) return null;
  const query = new URLSearchParams(linkPart.slice(question + 1));
  const id = (query.get("id") ?? "").toLowerCase();
  const key = new URLSearchParams(fragment).get("k") ?? "";
  if (!ID_PATTERN.test(id) || !KEY_PATTERN.test(key)) return null;
  return { id, key };
}
