import { useEffect, useState } from "react";
import { AlertCircle, CheckCircle2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { isDesktop } from "../../lib/bridge";
import type { DeepLinkRegistration } from "../../lib/plugins";

/** Whether check links open in the program: the registration made at start, or why it failed
 *  (a full or read-only data disk, for example). Shows nothing outside the desktop app. */
export function DeepLinkStatus() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<DeepLinkRegistration | null>(null);

  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    import("../../lib/plugins")
      .then((plugins) => plugins.deepLinkRegistration())
      .then((s) => live && setStatus(s))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  if (!status) return null;
  if (status.registered)
    return (
      <span className="flex items-center gap-1.5 text-xs text-success">
        <CheckCircle2 className="size-4" aria-hidden="true" />
        {t("settings.checkLinksRegistered")}
      </span>
    );
  return (
    <span role="alert" className="flex max-w-xs items-center gap-1.5 break-words text-xs text-warning">
      <AlertCircle className="size-4 shrink-0" aria-hidden="true" />
      <span className="min-w-0">{t("settings.checkLinksFailed", { reason: status.error ?? "" })}</span>
    </span>
  );
}
