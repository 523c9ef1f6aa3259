import { ShieldAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import { PACKET_SOCKETS_HELP_URL } from "../config";
import { useAction } from "../hooks/useAction";
import { openExternal } from "../lib/external";
import { CAPTURE_UNAVAILABLE, useInterfaceStore } from "../stores/interfaceStore";

/**
 * Shown while the kernel offers no packet sockets at all (missing rights do not count: those
 * sockets come from the capability helper). There is no driver to install on Linux, so the
 * action checks again after the user has loaded the kernel's packet socket support.
 */
export function NpcapBanner() {
  const { t } = useTranslation();
  const { busy, error, run: checkAgain } = useAction(async () => {
    await useInterfaceStore.getState().refresh();
    // The store keeps a failed check in `error`; "still no rights" is the banner itself.
    const { error: failure, npcapAvailable } = useInterfaceStore.getState();
    if (!npcapAvailable && failure && failure !== CAPTURE_UNAVAILABLE) return failure;
  });

  return (
    <div className="mx-6 mt-4 flex items-start gap-3 rounded-lg border-l-4 border-warning bg-warning-container px-4 py-3 text-sm">
      <ShieldAlert className="mt-0.5 size-5 shrink-0 text-warning" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <div className="font-semibold text-warning-foreground">{t("appShell.npcapTitle")}</div>
        <p className="text-on-surface-variant">{t("appShell.npcapBody")}</p>
      </div>
      <div className="flex shrink-0 flex-col items-end gap-1">
        <button
          type="button"
          className="font-medium text-primary hover:underline disabled:opacity-50"
          disabled={busy}
          onClick={checkAgain}
        >
          {busy ? t("appShell.npcapInstalling") : t("appShell.npcapInstall")}
        </button>
        <a
          href={PACKET_SOCKETS_HELP_URL}
          target="_blank"
          rel="noopener noreferrer"
          className="text-xs text-muted-foreground hover:underline"
          onClick={(e) => {
            e.preventDefault();
            void openExternal(PACKET_SOCKETS_HELP_URL);
          }}
        >
          {t("appShell.npcapManualDownload")}
        </a>
        {error && <p className="max-w-xs text-right text-xs text-destructive">{error}</p>}
      </div>
    </div>
  );
}
