import { useEffect, useRef, useState } from "react";
import { Pencil, Play, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui";
import { cn } from "../../lib/cn";
import type { ConnectionSummary } from "../../lib/terminal/types";
import { usePaneStore } from "../../stores/terminal/paneStore";
import { useVaultStore } from "../../stores/terminal/vaultStore";

export const DELETE_ARM_MS = 3000;

const iconButton =
  "inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-surface-container-high hover:text-on-surface";

export interface ConnectionRowProps {
  connection: ConnectionSummary;
  /** Where the row sits in the whole list (not all rows are drawn), and the list's length. */
  index: number;
  total: number;
  onEdit: () => void;
}

export function ConnectionRow({ connection, index, total, onEdit }: ConnectionRowProps) {
  const { t } = useTranslation();
  const current = usePaneStore((s) => s.panes[s.activePaneId].connectionId === connection.id);
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  const disarm = () => {
    clearTimeout(timer.current);
    setArmed(false);
  };
  const arm = () => {
    setArmed(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setArmed(false), DELETE_ARM_MS);
  };
  const connect = () => {
    const s = usePaneStore.getState();
    s.connect(s.activePaneId, connection.id);
  };

  return (
    <li
      data-connection={connection.id}
      data-row={index}
      aria-posinset={index + 1}
      aria-setsize={total}
      onMouseLeave={disarm}
      className={cn(
        "group flex items-center gap-1 rounded-lg pr-1 transition-colors",
        current ? "bg-primary-fixed" : "hover:bg-surface-container-high",
      )}
    >
      <button
        type="button"
        onClick={connect}
        title={`${connection.name}\n${connection.host}`}
        className="flex min-w-0 flex-1 items-center gap-2.5 px-2.5 py-2 text-left"
      >
        <Play className="size-3.5 shrink-0 text-primary" aria-hidden="true" />
        <span className="min-w-0">
          <span className="block truncate text-sm font-medium text-on-surface">{connection.name}</span>
          <span className="block truncate font-mono text-[0.6875rem] text-muted-foreground">{connection.host}</span>
        </span>
      </button>
      <Badge variant="secondary" className="shrink-0 group-hover:hidden">
        {connection.protocol.toUpperCase()}
      </Badge>
      {armed ? (
        <button
          type="button"
          title={`Delete ${connection.name} permanently`}
          onClick={() => {
            disarm();
            void useVaultStore.getState().deleteConnection(connection.id);
          }}
          className="shrink-0 rounded-md bg-destructive px-2 py-1 text-[0.6875rem] font-medium text-destructive-foreground"
        >
          {t("terminal.connectionRow.confirmDelete")}
        </button>
      ) : (
        <span className="hidden shrink-0 items-center group-hover:flex group-focus-within:flex">
          <button type="button" title={t("terminal.connectionRow.editTitle")} aria-label={t("terminal.connectionRow.editTitle")} onClick={onEdit} className={iconButton}>
            <Pencil className="size-3.5" aria-hidden="true" />
          </button>
          <button type="button" title={t("terminal.connectionRow.deleteTitle")} aria-label={t("terminal.connectionRow.deleteTitle")} onClick={arm} className={iconButton}>
            <Trash2 className="size-3.5" aria-hidden="true" />
          </button>
        </span>
      )}
    </li>
  );
}
