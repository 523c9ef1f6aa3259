/** Build settings of the interface. Every host here must also be in the page's connect-src. */

/** The program's version; equal to the application version of the desktop build. */
export const APP_VERSION = "0.1.53";

export const PRODUCT_NAME = "Vorlinde";

/** The maker's web site (sidebar card, credit line) and the domain printed in report footers. */
export const MAKER_URL = "https://orvand.net/";
export const MAKER_DOMAIN = "orvand.net";

/** The maker's static site, which publishes the vendor database under /vorlinde/db. */
export const STATIC_SITE = (import.meta.env.VITE_STATIC_SITE as string | undefined) ?? "https://static.orvand.net";

/** Where the capture-rights help link of the driver banner points. */
export const CAPTURE_RIGHTS_HELP_URL = "https://man7.org/linux/man-pages/man7/capabilities.7.html";
