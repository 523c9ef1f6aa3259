import { useState, type KeyboardEvent } from "react";
import { DoorClosed, DoorOpen, Radar, SearchX } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { useElementWidth } from "../../hooks/useElementWidth";
import { useRequest } from "../../hooks/useRequest";
import { useWindowedRows } from "../../hooks/useWindowedRows";
import { cn } from "../../lib/cn";
import { COMMON_PORTS_SPEC, scanPorts, type PortRow } from "../../lib/diagnostics/probes";

export function PortScanTab() {
  const { t } = useTranslation();
  const [target, setTarget] = useState("scanme.nmap.org");
  const [spec, setSpec] = useState("22,80,443");
  const { result: rows, error, busy, run } = useRequest<PortRow[]>();
  const scan = () => run(() => scanPorts(target, spec));
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !busy) void scan();
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-[1fr_1fr]">
          <Field label={t("diagnostics.portScan.targetLabel")} htmlFor="scan-target">
            <Input
              id="scan-target"
              mono
              spellCheck={false}
              placeholder="192.168.1.1 · host.local"
              value={target}
              onChange={(e) => setTarget(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
          <Field label={t("diagnostics.portScan.portsLabel")} hint={t("diagnostics.portScan.portsHint")} htmlFor="scan-ports">
            <Input
              id="scan-ports"
              mono
              spellCheck={false}
              placeholder="22,80,443 or 1-1024"
              value={spec}
              onChange={(e) => setSpec(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
        </div>
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="outline" onClick={() => setSpec(COMMON_PORTS_SPEC)}>
            {t("diagnostics.portScan.commonPortsButton")}
          </Button>
          <Button loading={busy} onClick={() => void scan()}>
            {!busy && <Radar />}
            {t("diagnostics.portScan.scanButton")}
          </Button>
        </div>
      </Card>

      {error && <ErrorCard message={error} />}
      {rows && rows.length === 0 && (
        <Card className="p-2">
          <EmptyState icon={<SearchX />} title={t("diagnostics.portScan.nothingScannedTitle")} />
        </Card>
      )}
      {rows && rows.length > 0 && <PortGrid rows={rows} />}
      {!rows && !error && (
        <Card className="p-2">
          <EmptyState icon={<Radar />} title={t("diagnostics.portScan.idleTitle")} description={t("diagnostics.portScan.idleDescription")} />
        </Card>
      )}
    </div>
  );
}

// One line of the grid before any is drawn: a port and a service name in their padded box and the gap.
const PORT_LINE_HEIGHT = 64;

function PortGrid({ rows }: { rows: PortRow[] }) {
  const { t } = useTranslation();
  const [widthRef, width] = useElementWidth();
  const open = rows.filter((r) => r.open).length;
  const columns = width >= 720 ? 4 : width >= 480 ? 3 : 2;
  // A scan of a whole port range is tens of thousands of cells: only the lines in view are drawn.
  const lineCount = Math.ceil(rows.length / columns);
  const lines = useWindowedRows(lineCount, { rowHeight: PORT_LINE_HEIGHT });
  const drawn = [];
  for (let line = lines.start; line < lines.end; line++) {
    const cells = rows.slice(line * columns, (line + 1) * columns);
    drawn.push(
      <div key={line} data-row={line} role="presentation" className="grid gap-2 pb-2" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
        {cells.map((row, k) => (
          <div
            key={row.port}
            role="listitem"
            aria-posinset={line * columns + k + 1}
            aria-setsize={rows.length}
            tabIndex={k === 0 ? -1 : undefined}
            data-open={row.open}
            className={cn(
              "flex items-center gap-3 rounded-lg px-3 py-2 focus:outline-2 focus:outline-primary",
              row.open ? "bg-success/10 text-success" : "bg-surface-container-low text-muted-foreground",
            )}
          >
            {row.open ? <DoorOpen className="size-4 shrink-0" aria-hidden="true" /> : <DoorClosed className="size-4 shrink-0" aria-hidden="true" />}
            <div className="min-w-0">
              <div className={cn("font-mono text-sm", row.open && "font-bold")}>
                {row.port}
                {/* The icon and colour show the state to the eye; this names it for a screen reader. */}
                <span className="sr-only"> {t(row.open ? "diagnostics.portScan.stateOpen" : "diagnostics.portScan.stateClosed")}</span>
              </div>
              {row.service && <div className="truncate text-xs opacity-80">{row.service}</div>}
            </div>
          </div>
        ))}
      </div>,
    );
  }
  return (
    <Card className="p-5">
      <div className="mb-4 flex items-center gap-3">
        <Badge variant={open > 0 ? "success" : "secondary"}>{t("diagnostics.portScan.openCount", { count: open })}</Badge>
        <span className="text-sm text-on-surface-variant">{t("diagnostics.portScan.portsProbed", { count: rows.length })}</span>
      </div>
      <div ref={widthRef}>
        <div
          ref={lines.ref}
          onKeyDown={lines.onKeyDown}
          tabIndex={0}
          role="list"
          aria-label={t("diagnostics.portScan.portsProbed", { count: rows.length })}
          className="max-h-[70vh] overflow-y-auto focus-visible:outline-2 focus-visible:outline-primary"
          data-testid="port-grid"
        >
          {lines.before > 0 && <div aria-hidden="true" style={{ height: lines.before }} />}
          {drawn}
          {lines.after > 0 && <div aria-hidden="true" style={{ height: lines.after }} />}
        </div>
      </div>
    </Card>
  );
}
