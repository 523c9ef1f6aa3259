import { useState } from "react";
import { AlertTriangle, Check, Info, Link2, Plus, X } from "lucide-react";
import { Badge, Button, Card, CopyButton, Input, Textarea } from "../../components/ui";
import { cn } from "../../lib/cn";
import { TASK_LABELS, type CheckTask, type TaskKind } from "../../lib/remote/protocol";
import { isLoopbackRelay } from "../../lib/remote/relay";
import { useRemoteCheckStore } from "../../stores/remoteCheckStore";
import { CheckLinkQr } from "./CheckLinkQr";
import { TASK_ICONS } from "./CheckResultView";

export const DEFAULT_TRACE_TARGET = "1.1.1.1";

const TOGGLES: Array<{ kind: TaskKind; description: string }> = [
  { kind: "health", description: "Connectivity, DNS, latency, WiFi, link health" },
  { kind: "speed", description: "Download / upload via M-Lab" },
  { kind: "mtr", description: "Hop-by-hop trace to a target" },
];

/** The dialog of one new request: what to run, a note, then the link to hand over. */
export function RequestCheckDialog({ onClose, loopback = isLoopbackRelay() }: { onClose: () => void; loopback?: boolean }) {
  const [on, setOn] = useState<Record<TaskKind, boolean>>({ health: true, speed: true, mtr: false });
  const [target, setTarget] = useState(DEFAULT_TRACE_TARGET);
  const [note, setNote] = useState("");
  const [from, setFrom] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const count = TOGGLES.filter((t) => on[t.kind]).length;

  const create = async () => {
    const battery: CheckTask[] = TOGGLES.filter((t) => on[t.kind]).map((t) =>
      t.kind === "mtr" ? { kind: "mtr", target: target.trim() || DEFAULT_TRACE_TARGET } : { kind: t.kind },
    );
    if (battery.length === 0) {
      setError("Pick at least one check to run.");
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const made = await useRemoteCheckStore
        .getState()
        .createRequest({ battery, note: note.trim() || undefined, from: from.trim() || undefined });
      setLink(made.link);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center overflow-y-auto bg-black/50 p-6 backdrop-blur-sm" role="dialog" aria-modal="true" aria-label="Request a network check">
      <Card elevated className="w-full max-w-lg p-6">
        <div className="mb-5 flex items-start justify-between gap-4">
          <h2 className="text-lg font-semibold text-text-heading">{link ? "Send this to your worker" : "Request a network check"}</h2>
          <Button variant="ghost" size="icon-sm" aria-label="Close" onClick={onClose}>
            <X />
          </Button>
        </div>

        {link ? (
          <div className="flex flex-col items-center gap-4">
            <p className="text-sm text-on-surface-variant">
              Have your worker open Vorlinde and scan this, or send them the link. Results come back to your inbox automatically — you don't both need to be online at once.
            </p>
            <CheckLinkQr value={link} />
            <div className="w-full">
              <div className="eyebrow mb-1.5">Or share this link</div>
              <div className="flex items-center gap-2 rounded-lg bg-surface-container-low px-3 py-2">
                <Link2 className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
                <span className="min-w-0 flex-1 truncate font-mono text-xs text-on-surface" data-testid="check-link">
                  {link}
                </span>
                <CopyButton value={link} />
              </div>
            </div>
            <p className="flex items-start gap-2 text-xs text-on-surface-variant">
              <Info className="mt-0.5 size-3.5 shrink-0 text-info" aria-hidden="true" />
              The link carries an end-to-end encryption key in its fragment — the relay only ever stores ciphertext it can't read.
            </p>
            {loopback && (
              <p className="flex items-start gap-2 rounded-lg bg-warning/10 px-3 py-2 text-xs text-warning" role="note">
                <AlertTriangle className="mt-0.5 size-3.5 shrink-0" aria-hidden="true" />
                <span>
                  Relay not configured — running in same-device demo mode. Deploy the <span className="font-mono">kvel-relay</span> function and set the key in release-config for cross-machine delivery.
                </span>
              </p>
            )}
            <div className="flex w-full items-center justify-between gap-3">
              <Badge variant="success">Tracking in your inbox</Badge>
              <Button variant="outline" size="sm" onClick={() => setLink(null)}>
                <Plus />
                New request
              </Button>
            </div>
          </div>
        ) : (
          <div className="flex flex-col gap-4">
            <div className="text-sm font-medium text-on-surface">What should they run?</div>
            <div className="flex flex-col gap-2">
              {TOGGLES.map(({ kind, description }) => {
                const Icon = TASK_ICONS[kind];
                return (
                  <button
                    key={kind}
                    type="button"
                    role="switch"
                    aria-checked={on[kind]}
                    onClick={() => setOn((s) => ({ ...s, [kind]: !s[kind] }))}
                    className={cn(
                      "flex items-center gap-3 rounded-xl px-4 py-3 text-left ring-1 transition-colors",
                      on[kind] ? "bg-primary/5 ring-primary/40" : "bg-card ring-border/60 hover:bg-surface-container-low",
                    )}
                  >
                    <Icon className={cn("size-5", on[kind] ? "text-primary" : "text-muted-foreground")} aria-hidden="true" />
                    <span className="min-w-0 flex-1">
                      <span className="block text-sm font-medium text-on-surface">{TASK_LABELS[kind]}</span>
                      <span className="block text-xs text-on-surface-variant">{description}</span>
                    </span>
                    {on[kind] && <Check className="size-4 text-primary" aria-hidden="true" />}
                  </button>
                );
              })}
            </div>
            {on.mtr && (
              <label className="flex flex-col gap-1.5">
                <span className="eyebrow">Trace target</span>
                <Input mono spellCheck={false} value={target} placeholder="IP address or host name, e.g. 8.8.8.8" onChange={(e) => setTarget(e.target.value)} />
              </label>
            )}
            <label className="flex flex-col gap-1.5">
              <span className="text-sm text-on-surface">
                Note for the worker <span className="text-muted-foreground">(optional)</span>
              </span>
              <Textarea rows={2} value={note} placeholder="e.g. Run this from your home WiFi, not the VPN." onChange={(e) => setNote(e.target.value)} />
            </label>
            <label className="flex flex-col gap-1.5">
              <span className="text-sm text-on-surface">
                From <span className="text-muted-foreground">(optional, shown to the worker)</span>
              </span>
              <Input value={from} placeholder="IT — Acme Corp" onChange={(e) => setFrom(e.target.value)} />
            </label>
            {error && (
              <p className="text-sm text-destructive" role="alert">
                {error}
              </p>
            )}
            <div className="flex items-center justify-between gap-3 pt-1">
              <span className="text-sm text-on-surface-variant">
                {count} check{count === 1 ? "" : "s"} selected
              </span>
              <Button disabled={count === 0} loading={busy} onClick={() => void create()}>
                Create check link
              </Button>
            </div>
          </div>
        )}
      </Card>
    </div>
  );
}
