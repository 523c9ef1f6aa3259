import { useMemo, useState } from "react";
import { ScrollText } from "lucide-react";
import { useTranslation } from "react-i18next";
import { ServerLogCard, ServerSwitch } from "../../components/ServerPanel";
import { Button } from "../../components/ui/button";
import { Card } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { ErrorCard, Field } from "../../components/ui/layout";
import { useAction } from "../../hooks/useAction";
import { useWindowedRows } from "../../hooks/useWindowedRows";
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

export function SyslogRow({ message, index, total }: { message: LogEntry<SyslogMessage>; index: number; total: number }) {
  const tone = severityTone(message.severity);
  return (
    <li
      className="flex gap-3 border-t border-border/40 px-5 py-2 first:border-t-0 focus:bg-surface-container-low focus:outline-none"
      data-testid="syslog-row"
      data-tone={tone}
      data-row={index}
      tabIndex={-1}
      aria-posinset={index + 1}
      aria-setsize={total}
    >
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

// One row's height before any is drawn: two lines of small text and the row's padding.
const SYSLOG_ROW_HEIGHT = 53;

/** The received messages, newest first; only the rows in view are drawn. */
function SyslogList({ messages }: { messages: readonly LogEntry<SyslogMessage>[] }) {
  const { t } = useTranslation();
  const rows = useWindowedRows(messages.length, { rowHeight: SYSLOG_ROW_HEIGHT });
  return (
    <ul
      ref={rows.ref}
      role="list"
      onKeyDown={rows.onKeyDown}
      tabIndex={0}
      aria-label={t("devices.syslog.messagesTitle")}
      className="max-h-[60vh] overflow-y-auto font-mono text-xs focus-visible:outline-2 focus-visible:outline-primary"
      data-testid="syslog-list"
    >
      {rows.before > 0 && <li aria-hidden="true" role="presentation" style={{ height: rows.before }} />}
      {messages.slice(rows.start, rows.end).map((m, k) => (
        <SyslogRow key={m.id} message={m} index={rows.start + k} total={messages.length} />
      ))}
      {rows.after > 0 && <li aria-hidden="true" role="presentation" style={{ height: rows.after }} />}
    </ul>
  );
}

export function SyslogPanel() {
  const { t } = useTranslation();
  const running = useDevicesStore((s) => s.syslogRunning);
  const port = useDevicesStore((s) => s.syslogPort);
  const messages = useDevicesStore((s) => s.syslogMessages);
  const [portText, setPortText] = useState("5140");
  const [limit, setLimit] = useState(7);
  const shown = useMemo(() => filterMessages(messages, limit), [messages, limit]);

  const { error, busy, run: toggle } = useAction(async () => {
    const store = useDevicesStore.getState();
    if (store.syslogRunning) return store.stopSyslog();
    const chosen = parsePortText(portText);
    if (chosen === null) return t("devices.syslog.portError");
    await store.startSyslog(chosen);
  });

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
          <ServerSwitch
            className="md:mt-6"
            running={running}
            busy={busy}
            onToggle={() => void toggle()}
            startLabel={t("devices.syslog.startButton")}
            stopLabel={t("devices.syslog.stopButton")}
            status={t("devices.syslog.listening", { port })}
          />
        </div>
        <p className="text-xs text-muted-foreground">{t("devices.syslog.syslogNote")}</p>
      </Card>

      {error && <ErrorCard message={error} />}

      <ServerLogCard
        icon={ScrollText}
        title={t("devices.syslog.messagesTitle")}
        count={shown.length}
        tools={SYSLOG_FILTERS.map((f) => (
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
        clearLabel={t("devices.syslog.clearButton")}
        canClear={messages.length > 0}
        onClear={() => useDevicesStore.getState().clearMessages()}
        running={running}
        waiting={{ title: t("devices.syslog.waitingTitle"), description: t("devices.syslog.waitingDescription") }}
        idle={{ title: t("devices.syslog.idleTitle"), description: t("devices.syslog.idleDescription") }}
      >
        <SyslogList messages={shown} />
      </ServerLogCard>
    </div>
  );
}
