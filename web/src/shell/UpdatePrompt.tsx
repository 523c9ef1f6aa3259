/**
 * The update check at start and its prompt. The prompt's texts are English literals.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { Download } from "lucide-react";
import { Button, Card } from "../components/ui";
import { APP_VERSION } from "../config";
import { errorText, isDesktop } from "../lib/bridge";
import type { Update } from "../lib/plugins";

export interface StartupUpdate {
  /** The prompt shows while open and an update is held. */
  open: boolean;
  update: Update | null;
  installing: boolean;
  error: string | null;
  later: () => void;
  install: () => Promise<void>;
}

/**
 * Checks once for an update when the caller first mounts (desktop only). A failure is written to
 * the console and nothing is shown; there is no periodic check.
 */
export function useStartupUpdate(): StartupUpdate {
  const [open, setOpen] = useState(false);
  const [update, setUpdate] = useState<Update | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const checked = useRef(false);

  useEffect(() => {
    if (checked.current || !isDesktop()) return;
    checked.current = true;
    void (async () => {
      try {
        const { checkForUpdate } = await import("../lib/plugins");
        const found = await checkForUpdate();
        if (found) {
          setUpdate(found);
          setOpen(true);
        }
      } catch (err) {
        console.error("Failed to check for updates on startup:", err);
      }
    })();
  }, []);

  const later = useCallback(() => setOpen(false), []);

  const install = useCallback(async () => {
    if (!update) return;
    setInstalling(true);
    setError(null);
    try {
      await update.downloadAndInstall();
      const { relaunch } = await import("../lib/plugins");
      await relaunch();
    } catch (err) {
      setInstalling(false);
      setError(errorText(err));
    }
  }, [update]);

  return { open, update, installing, error, later, install };
}

export interface UpdatePromptProps {
  version: string;
  installing: boolean;
  error: string | null;
  onLater: () => void;
  onInstall: () => void;
}

export function UpdatePrompt({ version, installing, error, onLater, onInstall }: UpdatePromptProps) {
  return (
    <div
      className="fixed inset-0 z-50 flex animate-fade-in select-none items-center justify-center bg-black/60 p-6 backdrop-blur-sm"
      role="dialog"
      aria-modal="true"
      aria-labelledby="update-prompt-title"
    >
      <Card elevated className="w-full max-w-md p-6">
        <div className="flex items-center gap-3">
          <div className="flex size-10 items-center justify-center rounded-xl bg-primary/10 text-primary">
            <Download className="size-5 animate-pulse" aria-hidden="true" />
          </div>
          <h2 id="update-prompt-title" className="text-base font-semibold text-text-heading">
            Update Available
          </h2>
        </div>
        <p className="mt-4 text-sm text-on-surface-variant">
          Version <span className="font-mono">v{version}</span> is available. You are running{" "}
          <span className="font-mono">v{APP_VERSION}</span>. The app will relaunch automatically after installing.
        </p>
        {error && (
          <p role="alert" className="mt-3 rounded-md bg-destructive/10 px-3 py-2 font-mono text-xs text-destructive">
            {error}
          </p>
        )}
        <div className="mt-6 flex justify-end gap-2">
          <Button variant="ghost" size="sm" disabled={installing} onClick={onLater}>
            Later
          </Button>
          <Button variant="primary" size="sm" loading={installing} onClick={onInstall}>
            {installing ? "Installing…" : "Update & Relaunch"}
          </Button>
        </div>
      </Card>
    </div>
  );
}
