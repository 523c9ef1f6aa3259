import { isDesktop } from "./bridge";

/**
 * Opens an outside link: in the desktop app through the system browser (falling back to the web
 * view's own window opening if the opener refuses), in the browser preview in a new tab.
 */
export async function openExternal(url: string): Promise<void> {
  if (isDesktop()) {
    try {
      const { openUrl } = await import("./plugins");
      await openUrl(url);
      return;
    } catch (err) {
      console.warn("Opening in the system browser failed:", err);
    }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
