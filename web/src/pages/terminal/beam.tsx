/**
 * Sharing the connection list with another copy. The sharing dialog itself is not part of this
 * version yet: `BeamShare` stands where it goes and keeps its props (type "connections", the list
 * as JSON text, the page's import action, close).
 */
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import { errorText } from "../../lib/bridge";
import { validateConnectionImport } from "../../lib/terminal/connectionImport";
import { useTerminalStore } from "../../stores/terminalStore";
import { Dialog } from "./Dialog";

export interface BeamShareProps {
  type: "connections";
  payload: string;
  onImport: (data: unknown) => void;
  onClose: () => void;
}

export function BeamShare({ onClose }: BeamShareProps) {
  const { t } = useTranslation();
  return (
    <Dialog
      title={t("terminal.beam")}
      onClose={onClose}
      footer={
        <Button variant="ghost" onClick={onClose}>
          {t("terminal.beamClose")}
        </Button>
      }
    >
      <p className="text-sm text-on-surface-variant">{t("terminal.beamUnavailable")}</p>
    </Dialog>
  );
}

/**
 * Saves received profiles as new connections without secrets, after checking the list again.
 * Answers the text to show, or null when everything was saved. A failing save stops the loop;
 * the profiles saved before it stay.
 */
export async function importReceivedConnections(data: unknown): Promise<string | null> {
  const checked = validateConnectionImport(data);
  if ("error" in checked) return `Import rejected: ${checked.error}`;
  for (const profile of checked.ok) {
    try {
      await useTerminalStore.getState().saveConnection(profile);
    } catch (e) {
      return errorText(e);
    }
  }
  return null;
}
