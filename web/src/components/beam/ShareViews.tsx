/** The two ways to share: an offer on the local subnet, or a channel on the public relay. */
import { Globe, Radio } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Button } from "../ui";
import type { BeamType } from "../../lib/beam/beam";
import { IdleView, PasscodeBox, Spinner } from "./parts";
import type { BeamSession } from "./useBeam";

export function LocalShareView({ type, local }: { type: BeamType; local: BeamSession["local"] }) {
  const { t } = useTranslation();
  if (!local.share) {
    return (
      <IdleView
        title={t("beam.share.local.idleTitle")}
        description={t(type === "connections" ? "beam.share.local.idleDescriptionConnections" : "beam.share.local.idleDescriptionDiagnostics")}
        action={
          <Button onClick={() => void local.startShare()}>
            <Radio />
            {t("beam.share.local.startButton")}
          </Button>
        }
      />
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 py-2 text-center">
      <Spinner />
      <div className="text-base font-semibold text-on-surface">{t("beam.share.local.activeTitle")}</div>
      <p className="text-sm text-on-surface-variant">{t("beam.share.local.activeDescription")}</p>
      <PasscodeBox passcode={local.share.passcode} />
      <Badge variant="secondary" className="font-mono">
        {t("beam.tcpPort", { port: local.share.port })}
      </Badge>
      <Button variant="destructive" onClick={local.stopShare}>
        {t("beam.share.local.stopSharing")}
      </Button>
    </div>
  );
}

export function RemoteShareView({ remote }: { remote: BeamSession["remote"] }) {
  const { t } = useTranslation();
  if (!remote.status) {
    return (
      <IdleView
        title={t("beam.share.remote.idleTitle")}
        description={t("beam.share.remote.idleDescription")}
        action={
          <Button onClick={() => void remote.startShare()}>
            <Globe />
            {t("beam.share.remote.connectButton")}
          </Button>
        }
      />
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 py-2 text-center">
      <Spinner />
      {remote.passcode && <PasscodeBox passcode={remote.passcode} />}
      <p className="text-sm text-on-surface-variant" role="status">
        {t(`beam.share.remote.${remote.status}Status`)}
      </p>
      <Button variant="outline" onClick={remote.cancelShare}>
        {t("beam.cancelButton")}
      </Button>
    </div>
  );
}
