import type { ReactNode } from "react";
import { MonitorOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { isDesktop } from "../../lib/bridge";
import { Card } from "./card";
import { EmptyState } from "./layout";

/** Shows its children only inside the desktop app; in the preview they never mount. */
export function DesktopOnlyGate({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  if (isDesktop()) return <>{children}</>;
  return (
    <Card className="p-2">
      <EmptyState
        icon={<MonitorOff />}
        title={t("diagnostics.desktopOnly.title")}
        description={t("diagnostics.desktopOnly.description")}
      />
    </Card>
  );
}
