import { useState } from "react";
import { Cable, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Button, Select, StatusDot } from "../../components/ui";
import { cn } from "../../lib/cn";
import { paneViewKey, type PaneKey } from "../../lib/terminal/types";
import { usePaneStore } from "../../stores/terminal/paneStore";
import { useVaultStore } from "../../stores/terminal/vaultStore";
import { SerialConsoleDialog } from "./SerialConsoleDialog";
import { TERMINAL_THEME, TerminalView } from "./TerminalView";

export function TerminalPane({ paneId }: { paneId: PaneKey }) {
  const { t } = useTranslation();
  const pane = usePaneStore((s) => s.panes[paneId]);
  const active = usePaneStore((s) => s.activePaneId === paneId);
  const mirror = usePaneStore((s) => s.mirrorInput);
  const connections = useVaultStore((s) => s.connections);
  const [serialOpen, setSerialOpen] = useState(false);

  const connection = pane.connectionId ? connections.find((c) => c.id === pane.connectionId) : undefined;
  const viewKey = paneViewKey(pane);
  const bound = viewKey !== null;
  const targetName = pane.serial?.name ?? connection?.name;
  const address = pane.serial ? `${pane.serial.path} @ ${pane.serial.baud}` : connection ? `${connection.username}@${connection.host}` : null;
  const store = usePaneStore.getState;

  return (
    <div
      data-pane={paneId}
      onClick={() => store().setActivePaneId(paneId)}
      className={cn(
        "flex min-h-0 min-w-0 flex-col overflow-hidden rounded-xl ring-1 transition-opacity",
        active ? "ring-2 ring-primary" : "opacity-70 ring-border/60 hover:opacity-100",
      )}
      style={{ background: TERMINAL_THEME.background }}
    >
      <div
        className="flex items-center gap-2 border-b border-white/10 bg-black/30 px-3 py-1.5 text-xs"
        style={{ color: TERMINAL_THEME.foreground }}
      >
        <StatusDot status={pane.connected ? "live" : pane.connecting ? "warning" : "idle"} pulse={pane.connecting} />
        <span className="truncate font-semibold">
          {paneId.toUpperCase()}
          {targetName ? ` — ${targetName}` : ""}
        </span>
        {pane.serial && (
          <>
            <Cable className="size-3.5 shrink-0" aria-hidden="true" />
            <Badge variant="outline" style={{ color: TERMINAL_THEME.foreground }}>
              SERIAL
            </Badge>
          </>
        )}
        {mirror && pane.connected && (
          <Badge variant="warning" className="animate-pulse">
            MIRRORING
          </Badge>
        )}
        <span className="flex-1" />
        {bound && address && <span className="truncate font-mono text-[0.6875rem] opacity-70">{address}</span>}
        {bound && (
          <button
            type="button"
            title={t("terminal.pane.disconnectTitle")}
            aria-label={t("terminal.pane.disconnectTitle")}
            onClick={(e) => {
              e.stopPropagation();
              void store().disconnect(paneId);
            }}
            className="inline-flex size-6 items-center justify-center rounded hover:bg-white/10"
          >
            <X className="size-3.5" aria-hidden="true" />
          </button>
        )}
      </div>
      <div className="min-h-0 flex-1">
        {bound ? (
          <TerminalView key={`${paneId}:${viewKey}`} paneId={paneId} />
        ) : (
          <div
            className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center text-sm"
            style={{ color: TERMINAL_THEME.foreground }}
          >
            <p className="opacity-70">{t("terminal.pane.unconnected")}</p>
            <div className="w-full max-w-xs">
              <Select
                aria-label={t("terminal.pane.chooseConnection")}
                value=""
                onChange={(e) => e.target.value && store().connect(paneId, e.target.value)}
              >
                <option value="">{t("terminal.pane.chooseConnection")}</option>
                {connections.map((c) => (
                  <option key={c.id} value={c.id}>
                    {`${c.name} (${c.host})`}
                  </option>
                ))}
              </Select>
            </div>
            <Button size="sm" variant="outline" onClick={() => setSerialOpen(true)}>
              <Cable aria-hidden="true" />
              {t("terminal.pane.openSerial")}
            </Button>
          </div>
        )}
      </div>
      {serialOpen && <SerialConsoleDialog paneId={paneId} onClose={() => setSerialOpen(false)} />}
    </div>
  );
}
