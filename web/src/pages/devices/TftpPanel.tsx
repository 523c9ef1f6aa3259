import { useState } from "react";
import { ArrowDown, ArrowUp, CheckCircle2, FolderOpen, XCircle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { ServerLogCard, ServerSwitch } from "../../components/ServerPanel";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { ErrorCard, Field } from "../../components/ui/layout";
import { useAction } from "../../hooks/useAction";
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

  const { error, busy, run: toggle } = useAction(async () => {
    const store = useDevicesStore.getState();
    if (store.tftpRunning) return store.stopTftp();
    const dir = folder.trim();
    if (dir === "") return t("devices.tftp.chooseDirError");
    const chosen = parsePortText(portText);
    if (chosen === null) return t("devices.tftp.portError");
    await store.startTftp(dir, chosen, writable);
  });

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
        <ServerSwitch
          running={running}
          busy={busy}
          onToggle={() => void toggle()}
          startLabel={t("devices.tftp.startButton")}
          stopLabel={t("devices.tftp.stopButton")}
          status={t("devices.tftp.serving", {
            port,
            mode: writable ? t("devices.tftp.modeReadWrite") : t("devices.tftp.modeReadOnly"),
          })}
        />
      </Card>

      {error && <ErrorCard message={error} />}

      <ServerLogCard
        icon={FolderOpen}
        title={t("devices.tftp.transferLog")}
        count={transfers.length}
        clearLabel={t("devices.syslog.clearButton")}
        canClear={transfers.length > 0}
        onClear={() => useDevicesStore.getState().clearTransfers()}
        running={running}
        waiting={{ title: t("devices.tftp.waitingTitle"), description: t("devices.tftp.waitingDescription") }}
        idle={{ title: t("devices.tftp.idleTitle"), description: t("devices.tftp.idleDescription") }}
      >
        <ul className="divide-y divide-border/40">
          {transfers.map((entry) => (
            <TransferLine key={entry.id} entry={entry} />
          ))}
        </ul>
      </ServerLogCard>
    </div>
  );
}
