/** Sharing the connection list with another copy through Beam. */
import { BeamModal } from "../../components/beam/BeamModal";
import { errorText } from "../../lib/bridge";
import { validateConnectionImport } from "../../lib/terminal/connectionImport";
import { useVaultStore } from "../../stores/terminal/vaultStore";

export interface BeamShareProps {
  type: "connections";
  payload: string;
  onImport: (data: unknown) => void;
  onClose: () => void;
}

export function BeamShare(props: BeamShareProps) {
  return <BeamModal {...props} />;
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
      await useVaultStore.getState().saveConnection(profile);
    } catch (e) {
      return errorText(e);
    }
  }
  return null;
}
