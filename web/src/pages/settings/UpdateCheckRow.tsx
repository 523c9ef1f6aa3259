import { useRef, useState } from "react";
import { AlertCircle, CheckCircle2, Download, RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import { errorText, isDesktop } from "../../lib/bridge";
import type { Update } from "../../lib/plugins";

type RowState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "uptodate" }
  | { kind: "available"; version: string }
  | { kind: "installing" }
  | { kind: "error"; msg: string };

/** Checks for a signed release on demand and installs it, then relaunches. */
export function UpdateCheckRow() {
  const { t } = useTranslation();
  const [state, setState] = useState<RowState>({ kind: "idle" });
  const held = useRef<Update | null>(null);

  const check = async () => {
    if (!isDesktop()) {
      setState({ kind: "error", msg: t("settings.updatesDesktopOnly") });
      return;
    }
    setState({ kind: "checking" });
    try {
      const { checkForUpdate } = await import("../../lib/plugins");
      const update = await checkForUpdate();
      if (!update) {
        setState({ kind: "uptodate" });
        return;
      }
      held.current = update;
      setState({ kind: "available", version: update.version });
    } catch (err) {
      setState({ kind: "error", msg: errorText(err) });
    }
  };

  const install = async () => {
    const update = held.current;
    if (!update) return;
    setState({ kind: "installing" });
    try {
      await update.downloadAndInstall();
      const { relaunch } = await import("../../lib/plugins");
      await relaunch();
    } catch (err) {
      setState({ kind: "error", msg: errorText(err) });
    }
  };

  const busy = state.kind === "checking" || state.kind === "installing";
  return (
    <div className="flex items-center gap-3">
      {state.kind === "uptodate" && (
        <span className="flex items-center gap-1.5 text-xs text-success">
          <CheckCircle2 className="size-4" aria-hidden="true" />
          {t("settings.upToDate")}
        </span>
      )}
      {state.kind === "error" && (
        <span role="alert" className="flex max-w-xs items-center gap-1.5 text-xs text-warning">
          <AlertCircle className="size-4 shrink-0" aria-hidden="true" />
          {state.msg}
        </span>
      )}
      {state.kind === "available" ? (
        <Button variant="primary" size="sm" onClick={() => void install()}>
          <Download />
          {`Install ${state.version}`}
        </Button>
      ) : (
        <Button variant="secondary" size="sm" loading={busy} onClick={() => void check()}>
          {!busy && <RefreshCw />}
          {state.kind === "installing" ? t("settings.installing") : t("settings.checkForUpdates")}
        </Button>
      )}
    </div>
  );
}
