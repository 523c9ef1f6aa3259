/** Build settings of the interface. Every host here must also be in the page's connect-src. */

/** The program's version; equal to the application version of the desktop build. */
export const APP_VERSION = "0.1.53";

export const PRODUCT_NAME = "Vorlinde";

/** The maker's web site (sidebar card, credit line) and the domain printed in report footers. */
export const MAKER_URL = "https://orvand.net/";
export const MAKER_DOMAIN = "orvand.net";

/** The maker's static site, which publishes the vendor database under /vorlinde/db. */
export const STATIC_SITE = (import.meta.env.VITE_STATIC_SITE as string | undefined) ?? "https://static.orvand.net";

/** Where the packet-socket help link of the capture banner points. */
export const PACKET_SOCKETS_HELP_URL = "https://man7.org/linux/man-pages/man7/packet.7.html";

/**
 * The remote-check relay function and its public access token, supplied with a release build
 * (VITE_RELAY_URL, VITE_RELAY_KEY). With either empty, remote checks use the loopback relay in
 * local storage (same device only). The relay's host must be in connect-src
 * (https://vorlinde.supabase.co is).
 */
export const RELAY_URL = (import.meta.env.VITE_RELAY_URL as string | undefined) ?? "";
export const RELAY_KEY = (import.meta.env.VITE_RELAY_KEY as string | undefined) ?? "";

/** The public WebSocket relay of Beam across subnets (wss only; in connect-src). */
export const BEAM_RELAY_HOST = (import.meta.env.VITE_BEAM_RELAY_HOST as string | undefined) ?? "relay.orvand.net";
