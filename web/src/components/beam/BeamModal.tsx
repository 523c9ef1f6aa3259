import { useRef, useState } from "react";
import { Download, Globe, Upload, Wifi, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useModalFocus } from "../../hooks/useModalFocus";
import { Badge, Button, Card } from "../ui";
import type { BeamType } from "../../lib/beam/beam";
import { Segmented } from "./parts";
import { LocalReceiveView, RemoteReceiveView } from "./ReceiveViews";
import { LocalShareView, RemoteShareView } from "./ShareViews";
import { useBeam } from "./useBeam";

export interface BeamModalProps {
  type: BeamType;
  /** The page's data as a JSON text. */
  payload: string;
  onClose: () => void;
  /** Receives the imported data: for connections the checked list, for diagnostics the data as sent. */
  onImport: (data: unknown) => void;
}

type Direction = "share" | "receive";
type Medium = "local" | "remote";

/** Sends a page's data to another copy, or receives one, over the local subnet or the public relay. */
export function BeamModal({ type, payload, onClose, onImport }: BeamModalProps) {
  const { t } = useTranslation();
  const [direction, setDirection] = useState<Direction>("share");
  const [medium, setMedium] = useState<Medium>("local");
  const beam = useBeam(type, payload, onImport);
  const box = useRef<HTMLDivElement>(null);
  const onKeyDown = useModalFocus(box, onClose);

  const view =
    direction === "share" ? (
      medium === "local" ? (
        <LocalShareView type={type} local={beam.local} />
      ) : (
        <RemoteShareView remote={beam.remote} />
      )
    ) : medium === "local" ? (
      <LocalReceiveView scan={beam.scan} />
    ) : (
      <RemoteReceiveView remote={beam.remote} />
    );

  return (
    <div
      ref={box}
      className="fixed inset-0 z-50 flex items-center justify-center overflow-y-auto bg-black/50 p-6 backdrop-blur-sm"
      role="dialog"
      aria-modal="true"
      aria-label={t("beam.title")}
      onKeyDown={onKeyDown}
    >
      <Card elevated className="flex w-full max-w-lg flex-col gap-4 p-6">
        <div className="flex items-center justify-between gap-3">
          <div className="flex items-center gap-2">
            <h2 className="text-lg font-semibold text-text-heading">{t("beam.title")}</h2>
            <Badge variant="info">{t(type === "connections" ? "beam.badgeConnections" : "beam.badgeDiagnostics")}</Badge>
          </div>
          <Button variant="ghost" size="icon-sm" aria-label={t("beam.closeButton")} onClick={onClose}>
            <X />
          </Button>
        </div>
        <Segmented
          label={t("beam.title")}
          value={direction}
          onChange={(d) => {
            setDirection(d);
            beam.clearMessages();
          }}
          options={[
            { value: "share", label: t("beam.shareTab"), icon: <Upload /> },
            { value: "receive", label: t("beam.receiveTab"), icon: <Download /> },
          ]}
        />
        <Segmented
          label={t("beam.title")}
          value={medium}
          onChange={setMedium}
          options={[
            { value: "local", label: t("beam.localMedium"), icon: <Wifi /> },
            { value: "remote", label: t("beam.remoteMedium"), icon: <Globe /> },
          ]}
        />
        {beam.error && (
          <p className="rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive" role="alert">
            {beam.error}
          </p>
        )}
        {beam.success && (
          <p className="rounded-lg bg-success/10 px-3 py-2 text-sm text-success" role="status">
            {beam.success}
          </p>
        )}
        {view}
        <div className="flex justify-end border-t border-border/50 pt-3">
          <Button variant="outline" onClick={onClose}>
            {t("beam.closeButton")}
          </Button>
        </div>
      </Card>
    </div>
  );
}

export default BeamModal;
