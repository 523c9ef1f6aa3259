import { MapPinOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card } from "../../components/ui/card";
import { isDesktop } from "../../lib/bridge";
import { openPrivacySettings } from "../../lib/commands/system";
import { locationPlatform } from "../../lib/wifi/networks";

/** Explains a missing location permission for Wi-Fi scans, per operating system. */
export function LocationPermissionCard({ pending }: { pending: boolean }) {
  const { t } = useTranslation();
  const platform = locationPlatform(navigator.platform ?? "", navigator.userAgent ?? "");
  const canOpen = platform === "mac" || platform === "windows";

  return (
    <Card role="alert" className="flex gap-3 border-l-2 border-warning/60 bg-warning/5 p-4">
      <MapPinOff className="mt-0.5 size-5 shrink-0 text-warning" aria-hidden="true" />
      <div className="flex flex-col items-start gap-2 text-sm">
        <div className="font-semibold text-on-surface">{t(`locationPermission.${platform}.title`)}</div>
        {pending ? (
          <p className="text-on-surface-variant">{t("locationPermission.pendingMessage")}</p>
        ) : (
          <>
            <p className="text-on-surface-variant">{t(`locationPermission.${platform}.body`)}</p>
            {canOpen && (
              <Button
                size="sm"
                variant="outline"
                onClick={() => {
                  if (isDesktop()) void openPrivacySettings().catch(() => undefined);
                }}
              >
                {t(`locationPermission.${platform}.button`)}
              </Button>
            )}
          </>
        )}
        <p className="text-xs text-muted-foreground">{t(`locationPermission.${platform}.note`)}</p>
      </div>
    </Card>
  );
}
