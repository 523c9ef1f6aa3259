import { useState, type ReactNode } from "react";
import { Bot, Columns2, Download, Eraser, Grid2x2, Square, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button, Tab, TabList, TabPanel, Tabs } from "../../components/ui";
import { cn } from "../../lib/cn";
import { LAYOUT_PANES, PANE_KEYS, type Layout } from "../../lib/terminal/types";
import { useIdleLock } from "../../lib/vault/idleLock";
import { usePaneStore } from "../../stores/terminal/paneStore";
import { useVaultStore } from "../../stores/terminal/vaultStore";
import { AutomationPanel } from "./AutomationPanel";
import { BackupsView } from "./BackupsView";
import { BeamShare, importReceivedConnections } from "./beam";
import { ConnectionForm, NEW_CONNECTION, type FormRecord } from "./ConnectionForm";
import { ConnectionsSidebar } from "./ConnectionsSidebar";
import { KeyGeneratorDialog } from "./KeyGeneratorDialog";
import { saveSessionLog } from "./sessionLog";
import { TerminalPane } from "./TerminalPane";

const LAYOUTS: Array<{ layout: Layout; title: string; icon: typeof Square }> = [
  { layout: "single", title: "Single viewport", icon: Square },
  { layout: "double", title: "Split columns viewport", icon: Columns2 },
  { layout: "quad", title: "Quad grid viewport", icon: Grid2x2 },
];

const GRID: Record<Layout, string> = {
  single: "grid-cols-1 grid-rows-1",
  double: "grid-cols-2 grid-rows-1",
  quad: "grid-cols-2 grid-rows-2",
};

type OpenDialog = { kind: "form"; record: FormRecord } | { kind: "keygen" } | { kind: "beam" } | null;

function Banner({ tone, children }: { tone: "warning" | "error"; children: ReactNode }) {
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      className={cn(
        "flex items-center gap-3 rounded-lg px-4 py-2 text-sm",
        tone === "warning" ? "bg-warning/10 text-warning" : "bg-destructive/10 text-destructive",
      )}
    >
      {children}
    </div>
  );
}

function Toolbar({ automationOpen, onToggleAutomation }: { automationOpen: boolean; onToggleAutomation: () => void }) {
  const { t } = useTranslation();
  const layout = usePaneStore((s) => s.layout);
  const mirror = usePaneStore((s) => s.mirrorInput);
  const busyPanes = usePaneStore((s) => PANE_KEYS.filter((k) => s.panes[k].connected || s.panes[k].connecting).length);
  const active = usePaneStore((s) => s.panes[s.activePaneId]);
  const store = usePaneStore.getState;
  return (
    <div className="flex flex-wrap items-center gap-2">
      <span className="eyebrow">{t("terminal.layoutLabel")}</span>
      {LAYOUTS.map(({ layout: l, title, icon: Icon }) => (
        <Button
          key={l}
          size="icon-sm"
          variant={layout === l ? "secondary" : "ghost"}
          title={title}
          aria-label={title}
          aria-pressed={layout === l}
          onClick={() => store().setLayout(l)}
        >
          <Icon aria-hidden="true" />
        </Button>
      ))}
      {busyPanes > 1 && (
        <label className="ml-2 inline-flex items-center gap-2 text-sm text-on-surface-variant">
          <input type="checkbox" checked={mirror} onChange={(e) => store().setMirrorInput(e.target.checked)} className="accent-primary" />
          {t("terminal.mirrorKeystrokes")}
        </label>
      )}
      <span className="flex-1" />
      {active.connectionId !== null && (
        <Button size="sm" variant={automationOpen ? "secondary" : "ghost"} title={t("terminal.automationTitle")} aria-pressed={automationOpen} onClick={onToggleAutomation}>
          <Bot aria-hidden="true" />
          {t("terminal.automation")}
        </Button>
      )}
      {active.hasLog && (
        <>
          <Button size="sm" variant="ghost" onClick={() => void saveSessionLog()}>
            <Download aria-hidden="true" />
            {t("terminal.saveLog")}
          </Button>
          <Button size="sm" variant="ghost" title={t("terminal.clearLogTitle")} onClick={() => store().clearLog(store().activePaneId)}>
            <Eraser aria-hidden="true" />
            {t("terminal.clearLog")}
          </Button>
        </>
      )}
    </div>
  );
}

export function TerminalWorkspace() {
  const { t } = useTranslation();
  const idle = useIdleLock();
  const layout = usePaneStore((s) => s.layout);
  const sessionError = usePaneStore((s) => s.panes[s.activePaneId].sessionError);
  const activeBoundToConnection = usePaneStore((s) => s.panes[s.activePaneId].connectionId !== null);
  const vaultError = useVaultStore((s) => s.vaultError);
  const connections = useVaultStore((s) => s.connections);
  const [tab, setTab] = useState("terminal");
  const [automationOpen, setAutomationOpen] = useState(false);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [beamError, setBeamError] = useState<string | null>(null);

  const onImport = async (data: unknown) => setBeamError(await importReceivedConnections(data));

  return (
    <div className="flex h-full gap-4 p-4">
      <ConnectionsSidebar
        onNew={() => setDialog({ kind: "form", record: NEW_CONNECTION })}
        onEdit={(record) => setDialog({ kind: "form", record })}
        onKeygen={() => setDialog({ kind: "keygen" })}
        onBeam={() => setDialog({ kind: "beam" })}
      />
      <Tabs value={tab} onValueChange={setTab} className="flex min-w-0 flex-1 flex-col gap-3">
        <TabList>
          <Tab value="terminal">{t("terminal.tabTerminal")}</Tab>
          <Tab value="backups">{t("terminal.tabBackups")}</Tab>
        </TabList>
        {tab === "terminal" && <Toolbar automationOpen={automationOpen} onToggleAutomation={() => setAutomationOpen((o) => !o)} />}
        {idle.warning && (
          <Banner tone="warning">
            <span className="flex-1">{t("terminal.lockWarning", { seconds: idle.secondsLeft })}</span>
            <Button size="sm" variant="outline" onClick={idle.stayUnlocked}>
              {t("terminal.stayUnlocked")}
            </Button>
          </Banner>
        )}
        {sessionError && <Banner tone="error">{sessionError}</Banner>}
        {vaultError && vaultError !== "preview" && <Banner tone="error">{vaultError}</Banner>}
        {beamError && (
          <Banner tone="error">
            <span className="flex-1">{beamError}</span>
            <button type="button" title="Dismiss" aria-label="Dismiss" onClick={() => setBeamError(null)}>
              <X className="size-4" aria-hidden="true" />
            </button>
          </Banner>
        )}
        <TabPanel value="terminal" className={cn("min-h-0 flex-1 gap-3", tab === "terminal" && "flex")}>
          <div className={cn("grid min-h-0 min-w-0 flex-1 gap-3", GRID[layout])}>
            {LAYOUT_PANES[layout].map((paneId) => (
              <TerminalPane key={paneId} paneId={paneId} />
            ))}
          </div>
          {automationOpen && activeBoundToConnection && <AutomationPanel onClose={() => setAutomationOpen(false)} />}
        </TabPanel>
        <TabPanel value="backups" className={cn("min-h-0 flex-1", tab === "backups" && "block")}>
          <BackupsView />
        </TabPanel>
      </Tabs>
      {dialog?.kind === "form" && <ConnectionForm initial={dialog.record} onClose={() => setDialog(null)} />}
      {dialog?.kind === "keygen" && <KeyGeneratorDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === "beam" && (
        <BeamShare type="connections" payload={JSON.stringify(connections)} onImport={(d) => void onImport(d)} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}
