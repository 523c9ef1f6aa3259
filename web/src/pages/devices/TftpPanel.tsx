import { useState } from "react";
import { ArrowDown, ArrowUp, CheckCircle2, FolderOpen, Play, Square, XCircle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card, StatusDot } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { errorText } from "../../lib/bridge";
import { formatSize, parsePortText } from "../../lib/devices/format";
import type { LogEntry, TransferEvent } from "../../lib/devices/records";
import { useDevicesStore } from "../../stores/devicesStore";

function TransferLine({ entry }: { entry: LogEntry<TransferEvent> }) {
  return (
    <li className="flex items-center gap-3 px-5 py-2 text-sm" data-testid="transfer-row">
      {entry.direction === "read" ? (
        <ArrowDown className="size-4 shrink-0 text-info" aria-label="read" />
      ) : (
        <ArrowUp className="size-4 shrink-0 text-warning" aria-label="write" />
      )}
      <span className="min-w-0 flex-1 truncate font-mono text-xs" title={entry.filename}>
        {entry.filename}
      </span>
      <span className="font-mono text-xs text-muted-foreground">{entry.peer}</span>
      <span className="tnum w-20 text-right text-xs text-on-surface-variant">{formatSize(entry.bytes)}</span>
      {entry.status === "done" ? (
        <CheckCircle2 className="size-4 shrink-0 text-success" aria-label="done" />
      ) : entry.status === "error" ? (
        <span title={entry.error ?? undefined} className="inline-flex">
          <XCircle className="size-4 shrink-0 text-destructive" aria-label="error" />
        </span>
      ) : (
        <Badge variant="secondary">{entry.status}</Badge>
      )}
    </li>
  );
}

export function TftpPanel() {
  const { t } = useTranslation();
  const running = useDevicesStore((s) => s.tftpRunning);
  const port = useDevicesStore((s) => s.tftpPort);
  const transfers = useDevicesStore((s) => s.tftpTransfers);
  const [folder, setFolder] = useState("");
  const [portText, setPortText] = useState("6900");
  const [writable, setWritable] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const toggle = async () => {
    setError(null);
    setBusy(true);
    try {
      const store = useDevicesStore.getState();
      if (store.tftpRunning) {
        await store.stopTftp();
        return;
      }
      const dir = folder.trim();
      if (dir === "") {
        setError(t("devices.tftp.chooseDirError"));
        return;
      }
      const chosen = parsePortText(portText);
      if (chosen === null) {
        setError(t("devices.tftp.portError"));
        return;
      }
      await store.startTftp(dir, chosen, writable);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col gap-4 p-5">
        <Field label={t("devices.tftp.dirLabel")} hint={t("devices.tftp.dirHint")} htmlFor="tftp-dir">
          <Input
            id="tftp-dir"
            mono
            spellCheck={false}
            placeholder="/srv/tftp"
            value={folder}
            disabled={running}
            onChange={(e) => setFolder(e.target.value)}
          />
        </Field>
        <div className="flex flex-col gap-4 md:flex-row md:items-start">
          <Field className="md:w-64" label={t("devices.tftp.portLabel")} hint={t("devices.tftp.portHint")} htmlFor="tftp-port">
            <Input
              id="tftp-port"
              mono
              inputMode="numeric"
              placeholder="6900"
              value={portText}
              disabled={running}
              onChange={(e) => setPortText(e.target.value)}
            />
          </Field>
          <Button
            className="md:mt-6"
            variant={writable ? "secondary" : "ghost"}
            title={t("devices.tftp.allowWrqTitle")}
            aria-pressed={writable}
            disabled={running}
            onClick={() => setWritable((w) => !w)}
          >
            {writable ? <ArrowUp /> : <ArrowDown />}
            {writable ? t("devices.tftp.readWrite") : t("devices.tftp.readOnly")}
          </Button>
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <Button variant={running ? "secondary" : "primary"} loading={busy} onClick={() => void toggle()}>
            {!busy && (running ? <Square /> : <Play />)}
            {running ? t("devices.tftp.stopButton") : t("devices.tftp.startButton")}
          </Button>
          {running && (
            <span className="flex items-center gap-2 text-sm text-on-surface-variant" role="status">
              <StatusDot status="live" pulse />
              {t("devices.tftp.serving", {
                port,
                mode: writable ? t("devices.tftp.modeReadWrite") : t("devices.tftp.modeReadOnly"),
              })}
            </span>
          )}
        </div>
      </Card>

      {error && <ErrorCard message={error} />}

      <Card className="overflow-hidden">
        <div className="flex items-center gap-2 border-b border-border/60 px-5 py-3">
          <FolderOpen className="size-4 text-muted-foreground" aria-hidden="true" />
          <span className="text-sm font-semibold text-on-surface">{t("devices.tftp.transferLog")}</span>
          <Badge variant="secondary">{transfers.length}</Badge>
          {transfers.length > 0 && (
            <Button variant="ghost" size="sm" className="ml-auto" onClick={() => useDevicesStore.getState().clearTransfers()}>
              {t("devices.syslog.clearButton")}
            </Button>
          )}
        </div>
        {transfers.length === 0 ? (
          <EmptyState
            icon={<FolderOpen />}
            title={running ? t("devices.tftp.waitingTitle") : t("devices.tftp.idleTitle")}
            description={running ? t("devices.tftp.waitingDescription") : t("devices.tftp.idleDescription")}
          />
        ) : (
          <ul className="divide-y divide-border/40">
            {transfers.map((entry) => (
              <TransferLine key={entry.id} entry={entry} />
            ))}
          </ul>
        )}
      </Card>
    </div>
  );
}
