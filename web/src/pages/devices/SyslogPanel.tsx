import { useMemo, useState } from "react";
import { Play, ScrollText, Square } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card, StatusDot } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { errorText } from "../../lib/bridge";
import { cn } from "../../lib/cn";
import { filterMessages, parsePortText, severityTone, SYSLOG_FILTERS, type SeverityTone } from "../../lib/devices/format";
import type { LogEntry, SyslogMessage } from "../../lib/devices/records";
import { useDevicesStore } from "../../stores/devicesStore";

const TONE_DOT: Record<SeverityTone, string> = {
  muted: "bg-muted-foreground",
  destructive: "bg-destructive",
  warning: "bg-warning",
  info: "bg-info",
};
const TONE_TEXT: Record<SeverityTone, string> = {
  muted: "text-muted-foreground",
  destructive: "text-destructive",
  warning: "text-warning",
  info: "text-info",
};

export function SyslogRow({ message }: { message: LogEntry<SyslogMessage> }) {
  const tone = severityTone(message.severity);
  return (
    <li className="flex gap-3 px-5 py-2" data-testid="syslog-row" data-tone={tone}>
      <span className={cn("mt-1.5 size-2 shrink-0 rounded-full", TONE_DOT[tone])} aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-x-2">
          {message.severityName && <span className={cn("font-bold uppercase", TONE_TEXT[tone])}>{message.severityName}</span>}
          {message.facilityName && <span className="text-muted-foreground">{message.facilityName}</span>}
          {message.host && <span className="text-on-surface">{message.host}</span>}
          {message.timestamp && <span className="text-muted-foreground">{message.timestamp}</span>}
        </div>
        <div className="break-all text-on-surface-variant">{message.message}</div>
      </div>
    </li>
  );
}

export function SyslogPanel() {
  const { t } = useTranslation();
  const running = useDevicesStore((s) => s.syslogRunning);
  const port = useDevicesStore((s) => s.syslogPort);
  const messages = useDevicesStore((s) => s.syslogMessages);
  const [portText, setPortText] = useState("5140");
  const [limit, setLimit] = useState(7);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const shown = useMemo(() => filterMessages(messages, limit), [messages, limit]);

  const toggle = async () => {
    setError(null);
    setBusy(true);
    try {
      const store = useDevicesStore.getState();
      if (store.syslogRunning) {
        await store.stopSyslog();
        return;
      }
      const chosen = parsePortText(portText);
      if (chosen === null) {
        setError(t("devices.syslog.portError"));
        return;
      }
      await store.startSyslog(chosen);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col gap-4 p-5">
        <div className="flex flex-col gap-4 md:flex-row md:items-start">
          <Field className="md:w-64" label={t("devices.syslog.portLabel")} hint={t("devices.syslog.portHint")} htmlFor="syslog-port">
            <Input
              id="syslog-port"
              mono
              inputMode="numeric"
              placeholder="5140"
              value={portText}
              disabled={running}
              onChange={(e) => setPortText(e.target.value)}
            />
          </Field>
          <div className="flex flex-wrap items-center gap-3 md:mt-6">
            <Button variant={running ? "secondary" : "primary"} loading={busy} onClick={() => void toggle()}>
              {!busy && (running ? <Square /> : <Play />)}
              {running ? t("devices.syslog.stopButton") : t("devices.syslog.startButton")}
            </Button>
            {running && (
              <span className="flex items-center gap-2 text-sm text-on-surface-variant" role="status">
                <StatusDot status="live" pulse />
                {t("devices.syslog.listening", { port })}
              </span>
            )}
          </div>
        </div>
        <p className="text-xs text-muted-foreground">{t("devices.syslog.syslogNote")}</p>
      </Card>

      {error && <ErrorCard message={error} />}

      <Card className="overflow-hidden">
        <div className="flex flex-wrap items-center gap-2 border-b border-border/60 px-5 py-3">
          <ScrollText className="size-4 text-muted-foreground" aria-hidden="true" />
          <span className="text-sm font-semibold text-on-surface">{t("devices.syslog.messagesTitle")}</span>
          <Badge variant="secondary">{shown.length}</Badge>
          <div className="ml-auto flex flex-wrap items-center gap-1">
            {SYSLOG_FILTERS.map((f) => (
              <Button
                key={f.key}
                size="sm"
                variant={f.limit === limit ? "secondary" : "ghost"}
                aria-pressed={f.limit === limit}
                onClick={() => setLimit(f.limit)}
              >
                {t(f.key)}
              </Button>
            ))}
            {messages.length > 0 && (
              <Button variant="ghost" size="sm" onClick={() => useDevicesStore.getState().clearMessages()}>
                {t("devices.syslog.clearButton")}
              </Button>
            )}
          </div>
        </div>
        {shown.length === 0 ? (
          <EmptyState
            icon={<ScrollText />}
            title={running ? t("devices.syslog.waitingTitle") : t("devices.syslog.idleTitle")}
            description={running ? t("devices.syslog.waitingDescription") : t("devices.syslog.idleDescription")}
          />
        ) : (
          <ul className="max-h-[60vh] divide-y divide-border/40 overflow-y-auto font-mono text-xs">
            {shown.map((m) => (
              <SyslogRow key={m.id} message={m} />
            ))}
          </ul>
        )}
      </Card>
    </div>
  );
}
