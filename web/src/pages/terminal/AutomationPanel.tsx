import { useEffect, useState } from "react";
import { Check, Copy, Loader2, Pencil, Plus, Trash2, X } from "lucide-react";
import { Badge, Button, Card } from "../../components/ui";
import { cn } from "../../lib/cn";
import { randomId, type AutomationScript } from "../../lib/terminal/scripts";
import { useAutomationStore } from "../../stores/terminal/automationStore";
import { usePaneStore } from "../../stores/terminal/paneStore";
import { ScriptEditor } from "./ScriptEditor";

const isTemplate = (s: AutomationScript) => s.id.startsWith("template-");

function RunView() {
  const run = useAutomationStore((s) => s.scriptState)!;
  const script = useAutomationStore((s) => s.scripts.find((x) => x.id === run.scriptId));
  if (!script) return null;
  const abort = () => useAutomationStore.getState().abortScript();
  return (
    <div className="flex flex-col gap-3">
      <Card className="flex flex-col gap-2 p-4">
        <div className="flex items-center justify-between gap-2">
          <span className="text-sm font-semibold text-on-surface">Macro execution</span>
          {run.status === "running" && (
            <Badge variant="info" className="animate-pulse">
              Running
            </Badge>
          )}
          {run.status === "completed" && <Badge variant="success">Completed</Badge>}
          {run.status === "failed" && <Badge variant="destructive">Failed</Badge>}
        </div>
        <p className="text-sm font-medium text-on-surface">{script.name}</p>
        <p className="text-xs text-muted-foreground">{script.description}</p>
        {run.status === "failed" && run.error && (
          <p role="alert" className="text-xs text-destructive">
            {run.error}
          </p>
        )}
        {run.status === "completed" && <p className="text-xs text-success">Macro successfully finished!</p>}
      </Card>
      <ol className="flex flex-col gap-1.5">
        {script.steps.map((step, i) => {
          const done = run.status === "completed" || i < run.activeStepIndex;
          const current = !done && i === run.activeStepIndex;
          return (
            <li
              key={step.id}
              data-step-state={done ? "done" : current ? "current" : "later"}
              className={cn("flex items-start gap-2 rounded-lg px-2 py-1.5 text-xs", !done && !current && "opacity-50", current && "bg-surface-container")}
            >
              <span className="mt-0.5 flex size-4 shrink-0 items-center justify-center">
                {done ? (
                  <Check className="size-3.5 text-success" aria-hidden="true" />
                ) : current ? (
                  <span className="size-2 animate-pulse rounded-full bg-primary" />
                ) : null}
              </span>
              <span className="min-w-0 flex-1">
                <span className="font-semibold">Step {i + 1}:</span> {step.type} <span className="font-mono">({step.value})</span>
                {step.send && (
                  <span className="block truncate">
                    Send: <span className="font-mono">{step.send}</span>
                  </span>
                )}
              </span>
              {current && run.status === "running" && <Loader2 className="size-3.5 animate-spin text-primary" aria-hidden="true" />}
            </li>
          );
        })}
      </ol>
      <Button size="sm" variant={run.status === "running" ? "destructive" : "outline"} onClick={abort}>
        {run.status === "running" ? "Abort Execution" : "Close Panel"}
      </Button>
    </div>
  );
}

function ScriptCard({
  script,
  expanded,
  onToggle,
  onEdit,
  onCopied,
}: {
  script: AutomationScript;
  expanded: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onCopied: (id: string) => void;
}) {
  const connected = usePaneStore((s) => s.panes[s.activePaneId].connected);
  const template = isTemplate(script);
  const copy = () => {
    const id = `custom-${randomId()}`;
    useAutomationStore.getState().saveScript({ ...structuredClone(script), id, name: `${script.name} (Copy)` });
    onCopied(id);
  };
  return (
    <Card className={cn("flex flex-col gap-2 p-3", expanded && "ring-1 ring-primary/40")} data-script={script.id}>
      <button type="button" onClick={onToggle} className="flex flex-col gap-1 text-left">
        <span className="flex items-center justify-between gap-2">
          <span className="text-sm font-medium text-on-surface">{script.name}</span>
          <Badge variant={template ? "secondary" : "default"}>{template ? "System" : "Custom"}</Badge>
        </span>
        <span className="text-xs text-muted-foreground">{script.description}</span>
      </button>
      {expanded && (
        <div className="flex flex-col gap-2 border-t border-border/60 pt-2">
          <span className="eyebrow">Steps sequence</span>
          <ol className="flex flex-col gap-1 text-xs text-on-surface-variant">
            {script.steps.map((s, i) => (
              <li key={s.id}>
                {i + 1}. {s.type === "expect" ? "Wait prompt" : "Wait delay"} <span className="font-mono">({s.value})</span>
                {s.send && (
                  <>
                    {" "}
                    ➜ <span className="font-mono">&quot;{s.send}&quot;</span>
                  </>
                )}
              </li>
            ))}
          </ol>
          <div className="flex items-center gap-2">
            {connected ? (
              <Button size="sm" onClick={() => useAutomationStore.getState().runScript(script.id)}>
                Run Macro
              </Button>
            ) : (
              <Button size="sm" disabled>
                Connect to Run
              </Button>
            )}
            {template ? (
              <Button size="sm" variant="outline" title="Duplicate template to edit" onClick={copy}>
                <Copy aria-hidden="true" />
                Copy
              </Button>
            ) : (
              <>
                <Button size="icon-sm" variant="ghost" aria-label="Edit" onClick={onEdit}>
                  <Pencil aria-hidden="true" />
                </Button>
                <Button size="icon-sm" variant="ghost" aria-label="Delete" onClick={() => useAutomationStore.getState().deleteScript(script.id)}>
                  <Trash2 aria-hidden="true" />
                </Button>
              </>
            )}
          </div>
        </div>
      )}
    </Card>
  );
}

/** Macros at the side of the pane grid: the list, the editor and the run in progress. */
export function AutomationPanel({ onClose }: { onClose: () => void }) {
  const scripts = useAutomationStore((s) => s.scripts);
  const running = useAutomationStore((s) => s.scriptState !== null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [editing, setEditing] = useState<AutomationScript | "new" | null>(null);

  useEffect(() => useAutomationStore.getState().loadScripts(), []);

  let body;
  if (running) body = <RunView />;
  else if (editing)
    body = <ScriptEditor key={editing === "new" ? "new" : editing.id} script={editing === "new" ? null : editing} onDone={() => setEditing(null)} />;
  else
    body = (
      <div className="flex flex-col gap-2">
        <div className="flex items-center justify-between">
          <span className="eyebrow">Saved Macros</span>
          <Button size="sm" variant="ghost" onClick={() => setEditing("new")}>
            <Plus aria-hidden="true" />
            Create Custom
          </Button>
        </div>
        {scripts.length === 0 && <p className="text-sm text-muted-foreground">No automation macros available.</p>}
        {scripts.map((s) => (
          <ScriptCard
            key={s.id}
            script={s}
            expanded={expanded === s.id}
            onToggle={() => setExpanded((e) => (e === s.id ? null : s.id))}
            onEdit={() => setEditing(s)}
            onCopied={setExpanded}
          />
        ))}
      </div>
    );

  return (
    <aside className="flex w-80 shrink-0 flex-col overflow-hidden rounded-xl bg-card ring-1 ring-border/60">
      <div className="flex items-center justify-between border-b border-border/60 px-4 py-3">
        <h2 className="text-sm font-semibold text-text-heading">Terminal Automation</h2>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-surface-container-high"
        >
          <X className="size-4" aria-hidden="true" />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-3">{body}</div>
    </aside>
  );
}
