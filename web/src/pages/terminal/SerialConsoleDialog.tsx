import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import type { PaneKey } from "../../lib/terminal/types";
import { usePaneStore } from "../../stores/terminal/paneStore";
import { Dialog } from "./Dialog";
import { SerialPortFields, useSerialChoice } from "./SerialPortFields";

/** An ad-hoc serial console for one pane; nothing is saved to the vault. */
export function SerialConsoleDialog({ paneId, onClose }: { paneId: PaneKey; onClose: () => void }) {
  const { t } = useTranslation();
  const choice = useSerialChoice(true);
  const open = () => {
    onClose();
    usePaneStore.getState().openSerial(paneId, choice.path, choice.baud);
  };
  return (
    <Dialog
      title={t("terminal.serial.dialogTitle")}
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            {t("terminal.serial.cancel")}
          </Button>
          <Button disabled={!choice.path} onClick={open}>
            {t("terminal.serial.open")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <SerialPortFields choice={choice} portLabel={t("terminal.serial.portLabel")} />
        <p className="text-xs text-muted-foreground">{t("terminal.serial.adHocNote")}</p>
      </div>
    </Dialog>
  );
}
