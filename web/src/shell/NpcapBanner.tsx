import { useState } from "react";
import { ShieldAlert } from "lucide-react";
import { useTranslation } from "react-i18next";
import { CAPTURE_RIGHTS_HELP_URL } from "../config";
import { errorText } from "../lib/bridge";
import { openExternal } from "../lib/external";
import { CAPTURE_UNAVAILABLE, useInterfaceStore } from "../stores/interfaceStore";

/**
 * Shown while raw packet access is missing. On Linux there is no driver to install: capture
 * needs the program to run with capture rights, so the action checks again after the user
 * has granted them.
 */
export function NpcapBanner() {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const checkAgain = async () => {
    setBusy(true);
    setError(null);
    try {
      await useInterfaceStore.getState().refresh();
      // The store keeps a failed check in `error`; "still no rights" is the banner itself.
      const { error: failure, npcapAvailable } = useInterfaceStore.getState();
      if (!npcapAvailable && failure && failure !== CAPTURE_UNAVAILABLE) setError(failure);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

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
          href={CAPTURE_RIGHTS_HELP_URL}
          target="_blank"
          rel="noopener noreferrer"
          className="text-xs text-muted-foreground hover:underline"
          onClick={(e) => {
            e.preventDefault();
            void openExternal(CAPTURE_RIGHTS_HELP_URL);
          }}
        >
          {t("appShell.npcapManualDownload")}
        </a>
        {error && <p className="max-w-xs text-right text-xs text-destructive">{error}</p>}
      </div>
    </div>
  );
}
