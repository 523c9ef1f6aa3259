import { KeyRound, Lock, Plus, Share2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui";
import { useWindowedRows } from "../../hooks/useWindowedRows";
import type { ConnectionSummary } from "../../lib/terminal/types";
import { useVaultStore } from "../../stores/terminal/vaultStore";
import { ConnectionRow } from "./ConnectionRow";
import type { FormRecord } from "./ConnectionForm";

export interface SidebarActions {
  onNew: () => void;
  onEdit: (record: FormRecord) => void;
  onKeygen: () => void;
  onBeam: () => void;
}

export function ConnectionsSidebar({ onNew, onEdit, onKeygen, onBeam }: SidebarActions) {
  const { t } = useTranslation();
  const connections = useVaultStore((s) => s.connections);
  return (
    <aside className="flex w-64 shrink-0 flex-col overflow-hidden rounded-xl bg-card ring-1 ring-border/60">
      <div className="flex items-center justify-between border-b border-border/60 px-4 py-3">
        <h2 className="text-sm font-semibold text-text-heading">{t("terminal.connections")}</h2>
        <Button size="sm" variant="ghost" title={t("terminal.lockTitle")} onClick={() => void useVaultStore.getState().lockVault()}>
          <Lock aria-hidden="true" />
          {t("terminal.lock")}
        </Button>
      </div>
      <div className="flex flex-col gap-1 border-b border-border/60 p-2">
        <Button size="sm" variant="secondary" className="justify-start" onClick={onNew}>
          <Plus aria-hidden="true" />
          {t("terminal.newConnection")}
        </Button>
        {/* Side by side where both labels fit, else one above the other: a long label never runs
            under its neighbour. */}
        <div className="flex flex-wrap gap-1">
          <Button size="sm" variant="ghost" className="flex-auto justify-start" onClick={onKeygen}>
            <KeyRound aria-hidden="true" />
            {t("terminal.keygen")}
          </Button>
          <Button size="sm" variant="ghost" className="flex-auto justify-start" onClick={onBeam}>
            <Share2 aria-hidden="true" />
            {t("terminal.beam")}
          </Button>
        </div>
      </div>
      {connections.length === 0 ? (
        <p className="p-4 text-sm text-muted-foreground">{t("terminal.noConnectionsYet")}</p>
      ) : (
        <ConnectionList connections={connections} onEdit={onEdit} />
      )}
    </aside>
  );
}

// A row's height before any is drawn: a name and a host line with the row's padding.
const CONNECTION_ROW_HEIGHT = 52;

/** The saved connections; only the rows in view are drawn, however many there are. */
function ConnectionList({ connections, onEdit }: { connections: readonly ConnectionSummary[]; onEdit: SidebarActions["onEdit"] }) {
  const { t } = useTranslation();
  const rows = useWindowedRows(connections.length, { rowHeight: CONNECTION_ROW_HEIGHT });
  return (
    <ul
      ref={rows.ref}
      role="list"
      aria-label={t("terminal.connections")}
      onKeyDown={rows.onKeyDown}
      className="min-h-0 flex-1 overflow-y-auto p-2"
      data-testid="connection-list"
    >
      {rows.before > 0 && <li aria-hidden="true" role="presentation" style={{ height: rows.before }} />}
      {connections.slice(rows.start, rows.end).map((c, k) => (
        <ConnectionRow
          key={c.id}
          connection={c}
          index={rows.start + k}
          total={connections.length}
          onEdit={() =>
            onEdit({ id: c.id, name: c.name, protocol: c.protocol, host: c.host, port: c.port, username: c.username, authKind: c.authKind })
          }
        />
      ))}
      {rows.after > 0 && <li aria-hidden="true" role="presentation" style={{ height: rows.after }} />}
    </ul>
  );
}
