import { useState, type FormEvent } from "react";
import { LockKeyhole, ShieldAlert, ShieldPlus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button, Card, Input } from "../../components/ui";
import { useVaultStore } from "../../stores/terminal/vaultStore";

export const MIN_MASTER_LENGTH = 12;

/** Creates or unlocks the vault; the fields are emptied after every submit. */
export function VaultScreen({ exists }: { exists: boolean }) {
  const { t } = useTranslation();
  const vaultError = useVaultStore((s) => s.vaultError);
  const [master, setMaster] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);

  const creating = !exists;
  const tooShort = creating && master.length > 0 && master.length < MIN_MASTER_LENGTH;
  const mismatch = creating && confirm.length > 0 && confirm !== master;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (creating && (master.length < MIN_MASTER_LENGTH || confirm !== master)) return;
    setBusy(true);
    const store = useVaultStore.getState();
    try {
      await (creating ? store.initVault(master) : store.unlockVault(master));
    } finally {
      setMaster("");
      setConfirm("");
      setBusy(false);
    }
  };

  const Icon = exists ? LockKeyhole : ShieldPlus;
  return (
    <div className="flex h-full items-center justify-center overflow-y-auto p-6">
      <Card elevated className="w-full max-w-md p-8">
        <form className="flex flex-col gap-4" onSubmit={submit}>
          <div className="flex flex-col items-center gap-3 text-center">
            <div className="flex size-14 items-center justify-center rounded-2xl bg-primary-fixed text-primary">
              <Icon className="size-7" aria-hidden="true" />
            </div>
            <h2 className="text-lg font-semibold text-text-heading">
              {t(exists ? "terminal.vault.unlockTitle" : "terminal.vault.createTitle")}
            </h2>
            <p className="text-sm text-on-surface-variant">
              {t(exists ? "terminal.vault.unlockDescription" : "terminal.vault.createDescription")}
            </p>
          </div>
          <Input
            type="password"
            autoFocus
            autoComplete={creating ? "new-password" : "current-password"}
            aria-label={t("terminal.vault.masterPasswordPlaceholder")}
            placeholder={t("terminal.vault.masterPasswordPlaceholder")}
            value={master}
            onChange={(e) => setMaster(e.target.value)}
          />
          {creating && (
            <Input
              type="password"
              autoComplete="new-password"
              aria-label={t("terminal.vault.confirmPasswordPlaceholder")}
              placeholder={t("terminal.vault.confirmPasswordPlaceholder")}
              value={confirm}
              onChange={(e) => setConfirm(e.target.value)}
            />
          )}
          {tooShort && <p className="text-sm text-warning">{t("terminal.vault.passwordTooShort")}</p>}
          {mismatch && <p className="text-sm text-warning">{t("terminal.vault.passwordMismatch")}</p>}
          {vaultError === "preview" ? (
            <p className="text-sm text-muted-foreground">{t("terminal.vault.previewMessage")}</p>
          ) : (
            vaultError && (
              <p role="alert" className="text-sm text-destructive">
                {vaultError}
              </p>
            )
          )}
          <Button type="submit" disabled={master === ""} loading={busy}>
            {t(exists ? "terminal.vault.unlockButton" : "terminal.vault.createButton")}
          </Button>
        </form>
      </Card>
    </div>
  );
}

/** The vault file exists but cannot be used: says why, and offers a restore (when the vault set
 * aside by the last import opens) or an import. Never creation over the file. */
export function DamagedVaultScreen({ reason, restorable }: { reason: string; restorable: boolean }) {
  const { t } = useTranslation();
  const vaultError = useVaultStore((s) => s.vaultError);
  const [busy, setBusy] = useState<"restore" | "import" | null>(null);

  const run = async (which: "restore" | "import") => {
    setBusy(which);
    const store = useVaultStore.getState();
    try {
      await (which === "restore" ? store.restoreVault() : store.importVault());
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="flex h-full items-center justify-center overflow-y-auto p-6">
      <Card elevated className="w-full max-w-md p-8">
        <div className="flex flex-col gap-4">
          <div className="flex flex-col items-center gap-3 text-center">
            <div className="flex size-14 items-center justify-center rounded-2xl bg-destructive/10 text-destructive">
              <ShieldAlert className="size-7" aria-hidden="true" />
            </div>
            <h2 className="text-lg font-semibold text-text-heading">{t("terminal.vault.damagedTitle")}</h2>
            <p className="text-sm text-on-surface-variant">{t("terminal.vault.damagedDescription")}</p>
            <p className="break-words font-mono text-xs text-muted-foreground" data-testid="vault-damage">
              {reason}
            </p>
            {!restorable && <p className="text-sm text-on-surface-variant">{t("terminal.vault.noBackupToRestore")}</p>}
          </div>
          {vaultError && (
            <p role="alert" className="text-sm text-destructive">
              {vaultError}
            </p>
          )}
          {restorable && (
            <Button loading={busy === "restore"} disabled={busy !== null} onClick={() => void run("restore")}>
              {t("terminal.vault.restoreButton")}
            </Button>
          )}
          <Button
            variant={restorable ? "secondary" : undefined}
            loading={busy === "import"}
            disabled={busy !== null}
            onClick={() => void run("import")}
          >
            {t("terminal.vault.importButton")}
          </Button>
        </div>
      </Card>
    </div>
  );
}
