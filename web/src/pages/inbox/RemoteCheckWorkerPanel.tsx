import { useEffect, useState } from "react";
import { CheckCircle2, Loader2, Lock, Send, X } from "lucide-react";
import { useStore } from "zustand";
import { Badge, Button, Card, Input, Textarea } from "../../components/ui";
import type { CheckTicket } from "../../lib/remote/checkLink";
import { TASK_LABELS } from "../../lib/remote/protocol";
import { useRemoteCheckStore } from "../../stores/remoteCheckStore";
import { CheckResultView, TASK_ICONS } from "./CheckResultView";

export interface RemoteCheckWorkerPanelProps {
  initialTicket: CheckTicket | null;
  onClose: () => void;
}

function Spinner() {
  return <Loader2 className="size-8 animate-spin text-primary" aria-hidden="true" />;
}

/** The worker's side: paste a link, see what will run, run it, and send the result back. */
export function RemoteCheckWorkerPanel({ initialTicket, onClose }: RemoteCheckWorkerPanelProps) {
  const s = useStore(useRemoteCheckStore);
  const [text, setText] = useState("");
  const [name, setName] = useState("");

  useEffect(() => {
    if (initialTicket && useRemoteCheckStore.getState().workerPhase === "idle") void useRemoteCheckStore.getState().loadSession(initialTicket);
  }, [initialTicket]);

  const close = () => {
    useRemoteCheckStore.getState().resetWorker();
    onClose();
  };

  const progress = s.workerProgress;
  const percent = progress ? Math.round((progress.done / Math.max(progress.total, 1)) * 100) : 0;

  return (
    <Card elevated className="relative w-full max-w-md p-6" data-worker-phase={s.workerPhase}>
      <Button variant="ghost" size="icon-sm" aria-label="Close" className="absolute right-3 top-3" onClick={close}>
        <X />
      </Button>

      {s.workerPhase === "idle" && (
        <form
          className="flex flex-col gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            if (text.trim()) void useRemoteCheckStore.getState().loadSession(text);
          }}
        >
          <div className="flex size-11 items-center justify-center rounded-xl bg-primary/10 text-primary">
            <Send className="size-5" aria-hidden="true" />
          </div>
          <div>
            <h2 className="text-lg font-semibold text-text-heading">Run a check for IT</h2>
            <p className="mt-1 text-sm text-on-surface-variant">
              Paste the link or code your IT team sent you. We'll run the checks and send the results straight back to them.
            </p>
          </div>
          <Textarea mono rows={2} spellCheck={false} placeholder="kvel://check?id=…#k=…" aria-label="Check link or code" value={text} onChange={(e) => setText(e.target.value)} />
          <Button type="submit" disabled={!text.trim()}>
            Continue
          </Button>
        </form>
      )}

      {s.workerPhase === "loading" && (
        <div className="flex flex-col items-center gap-3 py-8 text-sm text-on-surface-variant">
          <Spinner />
          Fetching your check…
        </div>
      )}

      {s.workerPhase === "ready" && s.workerRequest && (
        <div className="flex flex-col gap-4">
          <Badge variant="secondary" className="self-start">
            {s.workerRequest.from ? `From ${s.workerRequest.from}` : "From your IT team"}
          </Badge>
          <h2 className="text-lg font-semibold text-text-heading">A network check was requested</h2>
          {s.workerRequest.note && <div className="whitespace-pre-wrap rounded-lg bg-info/10 px-3 py-2 text-sm text-on-surface">{s.workerRequest.note}</div>}
          <div>
            <div className="eyebrow mb-2">This will run</div>
            <ul className="flex flex-col gap-1.5">
              {s.workerRequest.battery.map((task, i) => {
                const Icon = TASK_ICONS[task.kind];
                return (
                  <li key={i} className="flex items-center gap-2 rounded-lg bg-surface-container-low px-3 py-2 text-sm text-on-surface">
                    <Icon className="size-4 text-primary" aria-hidden="true" />
                    <span className="flex-1">{TASK_LABELS[task.kind]}</span>
                    {task.kind === "mtr" && <span className="max-w-[12rem] truncate font-mono text-xs text-on-surface-variant">{task.target}</span>}
                  </li>
                );
              })}
            </ul>
          </div>
          <label className="flex flex-col gap-1.5">
            <span className="text-sm text-on-surface">
              Your name <span className="text-muted-foreground">(optional, helps IT identify you)</span>
            </span>
            <Input value={name} placeholder="e.g. Sam — home office" onChange={(e) => setName(e.target.value)} />
          </label>
          <Button size="lg" onClick={() => void useRemoteCheckStore.getState().runAndSend(name.trim() ? name : null)}>
            Run check
          </Button>
          <p className="flex items-center justify-center gap-1.5 text-xs text-on-surface-variant">
            <Lock className="size-3.5" aria-hidden="true" />
            Only these results are shared, encrypted, with whoever sent the link.
          </p>
        </div>
      )}

      {s.workerPhase === "running" && (
        <div className="flex flex-col items-center gap-3 py-6 text-center">
          <Spinner />
          <div className="text-base font-semibold text-text-heading">
            Running your check{progress ? ` (${Math.min(progress.done + 1, progress.total)} of ${progress.total})` : "…"}
          </div>
          <div className="text-sm text-on-surface-variant">{TASK_LABELS[progress?.label || "health"]}…</div>
          <div className="h-2 w-full overflow-hidden rounded-full bg-surface-container-high" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
            <div className="h-full rounded-full bg-primary transition-all" style={{ width: `${percent}%` }} />
          </div>
        </div>
      )}

      {s.workerPhase === "sent" && (
        <div className="flex flex-col gap-4">
          <div className="flex flex-col items-center gap-2 text-center">
            <CheckCircle2 className="size-10 text-success" aria-hidden="true" />
            <h2 className="text-lg font-semibold text-text-heading">Sent to IT</h2>
            <p className="text-sm text-on-surface-variant">Your results are on their way. You can close this now.</p>
          </div>
          {s.workerResult && (
            <div className="max-h-[40vh] overflow-y-auto">
              <CheckResultView result={s.workerResult} />
            </div>
          )}
          <Button onClick={close}>Done</Button>
        </div>
      )}

      {s.workerPhase === "error" && (
        <div className="flex flex-col gap-4">
          <h2 className="text-lg font-semibold text-text-heading">Something went wrong</h2>
          <p className="text-sm text-destructive" role="alert">
            {s.workerError}
          </p>
          <div className="flex gap-2">
            <Button variant="outline" onClick={() => useRemoteCheckStore.getState().resetWorker()}>
              Try again
            </Button>
            <Button variant="ghost" onClick={close}>
              Close
            </Button>
          </div>
        </div>
      )}
    </Card>
  );
}

export default RemoteCheckWorkerPanel;
