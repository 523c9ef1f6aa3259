import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { CheckCircle2, Circle, Download, FileDiff, Trash2 } from "lucide-react";
import { Badge, Button, Card, EmptyState, ErrorCard, Field, Input, Select } from "../../components/ui";
import { errorText, isDesktop } from "../../lib/bridge";
import { runSshBackup } from "../../lib/commands/terminal";
import { deleteBackup, listBackups, saveBackup } from "../../lib/commands/vault";
import { cn } from "../../lib/cn";
import { saveTextFile } from "../../lib/export";
import {
  backupFileName,
  backupSize,
  diffRows,
  orderSnapshots,
  toggleSelection,
  type DiffRow,
} from "../../lib/terminal/backupDiff";
import type { BackupRecord } from "../../lib/terminal/types";
import { useVaultStore } from "../../stores/terminal/vaultStore";

export const DEFAULT_BACKUP_COMMAND = "show running-config";
const MINUS = "\u2212";

const when = (createdAt: number) => new Date(createdAt * 1000).toLocaleString();

/** Two snapshots in selection order; the older one is the baseline. */
function DiffCard({ first, second }: { first: BackupRecord; second: BackupRecord }) {
  const [baseline, compare] = orderSnapshots(first, second);
  const rows = useMemo(() => diffRows(baseline.configText, compare.configText), [baseline, compare]);
  const added = rows.filter((r) => r.type === "add").length;
  const removed = rows.filter((r) => r.type === "del").length;
  return (
    <Card className="flex min-h-0 flex-col overflow-hidden" data-testid="diff">
      <div className="flex flex-wrap items-center gap-2 border-b border-border/60 px-4 py-3">
        <FileDiff className="size-4 text-primary" aria-hidden="true" />
        <h3 className="text-sm font-semibold text-on-surface">Side-by-Side Config Diff</h3>
        <Badge variant="success">+{added}</Badge>
        <Badge variant="destructive">
          {MINUS}
          {removed}
        </Badge>
        <p className="w-full text-xs text-muted-foreground">
          Baseline (A): {when(baseline.createdAt)} <span aria-hidden="true">•</span> Compare (B): {when(compare.createdAt)}
        </p>
      </div>
      <div className="min-h-0 flex-1 overflow-auto font-mono text-xs">
        {rows.map((r, i) => (
          <DiffLine key={i} row={r} />
        ))}
      </div>
    </Card>
  );
}

function DiffLine({ row }: { row: DiffRow }) {
  return (
    <div
      data-row={row.type}
      className={cn(
        "grid grid-cols-[3rem_3rem_1.25rem_1fr] [content-visibility:auto] [contain-intrinsic-size:auto_1.4rem]",
        row.type === "add" && "bg-success/10 text-success",
        row.type === "del" && "bg-destructive/10 text-destructive",
      )}
    >
      <span className="select-none px-2 text-right text-muted-foreground">{row.oldNo ?? ""}</span>
      <span className="select-none px-2 text-right text-muted-foreground">{row.newNo ?? ""}</span>
      <span className="select-none text-center">{row.type === "add" ? "+" : row.type === "del" ? MINUS : ""}</span>
      <span className="whitespace-pre-wrap break-all pr-3">{row.text === "" ? " " : row.text}</span>
    </div>
  );
}

/** Pulls device configurations over SSH, keeps them in the vault and compares two of them. */
export function BackupsView() {
  const { t } = useTranslation();
  const connections = useVaultStore((s) => s.connections);
  const [connectionId, setConnectionId] = useState("");
  const [command, setCommand] = useState(DEFAULT_BACKUP_COMMAND);
  const [backups, setBackups] = useState<BackupRecord[]>([]);
  const [selected, setSelected] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (connections.length > 0 && connectionId === "") setConnectionId(connections[0].id);
  }, [connections, connectionId]);

  const load = useCallback(async (id: string) => {
    if (!id) {
      setBackups([]);
      return;
    }
    try {
      setBackups(await listBackups(id));
    } catch (e) {
      console.error("Failed to load backups", e);
      setError("Failed to load backups.");
    }
  }, []);

  useEffect(() => {
    setSelected([]);
    setError(null);
    void load(connectionId);
  }, [connectionId, load]);

  const backupNow = async () => {
    if (!isDesktop() || !connectionId) return;
    setBusy(true);
    setError(null);
    try {
      const configText = await runSshBackup(connectionId, command.trim());
      await saveBackup(connectionId, configText);
      await load(connectionId);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const download = async (b: BackupRecord) => {
    const name = connections.find((c) => c.id === b.connectionId)?.name;
    try {
      await saveTextFile(backupFileName(name, b.createdAt), b.configText);
    } catch (e) {
      console.error("Backup save failed", e);
    }
  };

  const remove = async (b: BackupRecord) => {
    try {
      await deleteBackup(b.id);
    } catch (e) {
      console.error("Failed to delete backup", e);
      return;
    }
    setBackups((list) => list.filter((x) => x.id !== b.id));
    setSelected((s) => s.filter((x) => x !== b.id));
  };

  const picked = selected.map((id) => backups.find((b) => b.id === id)).filter((b): b is BackupRecord => !!b);

  return (
    <div className="grid h-full min-h-0 grid-cols-[minmax(18rem,24rem)_1fr] gap-4">
      <div className="flex min-h-0 flex-col gap-4">
        <Card className="flex flex-col gap-3 p-4">
          <Field label="Select Secure Connection" htmlFor="bk-connection">
            <Select id="bk-connection" value={connectionId} onChange={(e) => setConnectionId(e.target.value)}>
              {connections.map((c) => (
                <option key={c.id} value={c.id}>
                  {`${c.name} (${c.host}:${c.port})`}
                </option>
              ))}
            </Select>
          </Field>
          <Field label="Backup CLI Command" htmlFor="bk-command">
            <Input
              id="bk-command"
              mono
              placeholder={DEFAULT_BACKUP_COMMAND}
              value={command}
              disabled={busy}
              onChange={(e) => setCommand(e.target.value)}
            />
          </Field>
          <Button loading={busy} disabled={!connectionId} onClick={() => void backupNow()}>
            Backup Now
          </Button>
        </Card>
        {error && <ErrorCard message={error} />}
        <Card className="flex min-h-0 flex-1 flex-col overflow-hidden">
          <h3 className="border-b border-border/60 px-4 py-3 text-sm font-semibold text-on-surface">Backup History</h3>
          {backups.length === 0 ? (
            <p className="p-4 text-sm text-muted-foreground">No backup snapshots yet. Select connection and click Backup Now.</p>
          ) : (
            <ul className="min-h-0 flex-1 overflow-y-auto p-2">
              {backups.map((b) => {
                const on = selected.includes(b.id);
                return (
                  <li key={b.id} data-backup={b.id} className={cn("flex items-center gap-1 rounded-lg", on && "bg-primary-fixed")}>
                    <button
                      type="button"
                      aria-pressed={on}
                      onClick={() => setSelected((s) => toggleSelection(s, b.id))}
                      className="flex min-w-0 flex-1 items-center gap-2.5 px-2.5 py-2 text-left"
                    >
                      {on ? (
                        <CheckCircle2 className="size-4 shrink-0 text-primary" aria-hidden="true" />
                      ) : (
                        <Circle className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
                      )}
                      <span className="min-w-0">
                        <span className="block text-sm text-on-surface">{when(b.createdAt)}</span>
                        <span className="block text-xs text-muted-foreground">
                          ID: {b.id} • {b.damaged ? t("terminal.vault.backupDamaged") : backupSize(b.configText)}
                        </span>
                      </span>
                    </button>
                    <button
                      type="button"
                      title="Download Config"
                      aria-label="Download Config"
                      onClick={() => void download(b)}
                      className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-surface-container-high hover:text-on-surface"
                    >
                      <Download className="size-3.5" aria-hidden="true" />
                    </button>
                    <button
                      type="button"
                      title="Delete Backup"
                      aria-label="Delete Backup"
                      onClick={() => void remove(b)}
                      className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-surface-container-high hover:text-destructive"
                    >
                      <Trash2 className="size-3.5" aria-hidden="true" />
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </Card>
      </div>
      <div className="flex min-h-0 flex-col">
        {picked.length === 2 ? (
          <DiffCard first={picked[0]} second={picked[1]} />
        ) : picked.length === 1 ? (
          <Card className="flex min-h-0 flex-col overflow-hidden">
            <h3 className="border-b border-border/60 px-4 py-3 text-sm font-semibold text-on-surface">
              Configuration Snapshot ({when(picked[0].createdAt)})
            </h3>
            <pre className="min-h-0 flex-1 select-text overflow-auto whitespace-pre-wrap break-all p-4 font-mono text-xs text-on-surface">
              {picked[0].damaged ? t("terminal.vault.backupDamaged") : picked[0].configText}
            </pre>
          </Card>
        ) : (
          <Card className="flex flex-1 items-center justify-center">
            <EmptyState
              icon={<FileDiff />}
              title="Select snapshot(s) to view"
              description="Select 1 snapshot to view its contents, or 2 snapshots to perform a line-by-line comparison."
            />
          </Card>
        )}
      </div>
    </div>
  );
}
