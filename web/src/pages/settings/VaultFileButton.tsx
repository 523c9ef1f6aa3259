import { useState } from "react";
import { AlertCircle, Check, Download, Upload } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import { errorText, isDesktop } from "../../lib/bridge";
import { vaultExportDialog, vaultImportDialog } from "../../lib/commands/vault";

type Status = "idle" | "busy" | "done" | "error";

const KINDS = {
  export: { command: vaultExportDialog, label: "settings.exportButton", done: "settings.exported", icon: Upload },
  import: { command: vaultImportDialog, label: "settings.importButton", done: "settings.imported", icon: Download },
} as const;

/** Exports or imports the vault file through the backend's own file dialog. */
export function VaultFileButton({ kind }: { kind: keyof typeof KINDS }) {
  const { t } = useTranslation();
  const [status, setStatus] = useState<Status>("idle");
  const [msg, setMsg] = useState("");
  const action = KINDS[kind];
  const Icon = status === "done" ? Check : action.icon;

  const run = async () => {
    if (!isDesktop()) {
      setStatus("error");
      setMsg(t("settings.vaultDesktopOnly"));
      return;
    }
    setStatus("busy");
    setMsg("");
    try {
      const chosen = await action.command();
      if (chosen) {
        setStatus("done");
        setMsg(t(action.done));
      } else {
        setStatus("idle");
      }
    } catch (err) {
      setStatus("error");
      setMsg(errorText(err));
    }
  };

  return (
    <div className="flex flex-col items-end gap-1">
      <Button variant="secondary" size="sm" loading={status === "busy"} onClick={() => void run()}>
        {status !== "busy" && <Icon />}
        {t(action.label)}
      </Button>
      {status === "done" && <p className="text-[10px] text-success">{msg}</p>}
      {status === "error" && (
        <p role="alert" className="flex items-center gap-1 text-[10px] text-destructive">
          <AlertCircle className="size-3" aria-hidden="true" />
          {msg}
        </p>
      )}
    </div>
  );
}
