import type { ReactNode } from "react";
import { Play, Square, type LucideIcon } from "lucide-react";
import { cn } from "../lib/cn";
import { Button } from "./ui/button";
import { Badge, Card, StatusDot } from "./ui/card";
import { EmptyState } from "./ui/layout";

interface ServerSwitchProps {
  running: boolean;
  busy: boolean;
  onToggle: () => void;
  startLabel: string;
  stopLabel: string;
  /** What the live server is doing, shown while it runs. */
  status: ReactNode;
  className?: string;
}

/** Starts or stops a local server, with a live line while it runs. */
export function ServerSwitch({ running, busy, onToggle, startLabel, stopLabel, status, className }: ServerSwitchProps) {
  return (
    <div className={cn("flex flex-wrap items-center gap-3", className)}>
      <Button variant={running ? "secondary" : "primary"} loading={busy} onClick={onToggle}>
        {!busy && (running ? <Square /> : <Play />)}
        {running ? stopLabel : startLabel}
      </Button>
      {running && (
        <span className="flex items-center gap-2 text-sm text-on-surface-variant" role="status">
          {/* A steady dot: an endless pulse would redraw the page every frame for as long as the server runs. */}
          <StatusDot status="live" />
          {status}
        </span>
      )}
    </div>
  );
}

interface EmptyText {
  title: string;
  description: string;
}

interface ServerLogCardProps {
  icon: LucideIcon;
  title: string;
  count: number;
  /** Controls shown in the header before the clear button. */
  tools?: ReactNode;
  /** Shown (with onClear) while the log holds anything. */
  clearLabel: string;
  canClear: boolean;
  onClear: () => void;
  running: boolean;
  /** What the empty log says while the server runs, and while it is stopped. */
  waiting: EmptyText;
  idle: EmptyText;
  /** The log's list; left out when there is nothing to show. */
  children?: ReactNode;
}

/** The log a local server keeps: a header with its count and a clear button, then the entries. */
export function ServerLogCard({ icon: Icon, title, count, tools, clearLabel, canClear, onClear, running, waiting, idle, children }: ServerLogCardProps) {
  const empty = running ? waiting : idle;
  return (
    <Card className="overflow-hidden">
      <div className="flex flex-wrap items-center gap-2 border-b border-border/60 px-5 py-3">
        <Icon className="size-4 text-muted-foreground" aria-hidden="true" />
        <span className="text-sm font-semibold text-on-surface">{title}</span>
        <Badge variant="secondary">{count}</Badge>
        <div className="ml-auto flex flex-wrap items-center gap-1">
          {tools}
          {canClear && (
            <Button variant="ghost" size="sm" onClick={onClear}>
              {clearLabel}
            </Button>
          )}
        </div>
      </div>
      {count === 0 ? <EmptyState icon={<Icon />} title={empty.title} description={empty.description} /> : children}
    </Card>
  );
}
