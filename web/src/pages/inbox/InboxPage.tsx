import { useEffect, useState } from "react";
import { ChevronDown, Inbox, Plus, RefreshCw, Trash2 } from "lucide-react";
import { Badge, Button, Card, EmptyState, PageContainer, StatusDot } from "../../components/ui";
import { cn } from "../../lib/cn";
import { formatStamp } from "../../lib/health/format";
import { TASK_LABELS } from "../../lib/remote/protocol";
import { useRemoteCheckStore, type InboxEntry } from "../../stores/remoteCheckStore";
import { CheckResultView } from "./CheckResultView";
import { RequestCheckDialog } from "./RequestCheckDialog";

const DOT = { waiting: "idle", received: "success", error: "error" } as const;

function EntryCard({ entry, open, onToggle }: { entry: InboxEntry; open: boolean; onToggle: () => void }) {
  const title = entry.status === "waiting" ? "Waiting for worker…" : entry.status === "received" ? "Results in" : entry.error || "Rejected";
  return (
    <Card className="overflow-hidden" data-entry={entry.id}>
      <div className="flex items-center gap-3 px-4 py-3">
        <button type="button" className="flex min-w-0 flex-1 items-center gap-3 text-left" aria-expanded={open} onClick={onToggle}>
          <StatusDot status={DOT[entry.status]} pulse={entry.status === "waiting"} />
          <span className="min-w-0 flex-1">
            <span className="flex items-center gap-2">
              <span className={cn("truncate text-sm font-semibold", entry.status === "error" ? "text-destructive" : "text-on-surface")}>{title}</span>
              <span className="hidden gap-1 md:flex">
                {entry.battery.map((t, i) => (
                  <Badge key={i} variant="secondary">
                    {TASK_LABELS[t.kind]}
                  </Badge>
                ))}
              </span>
            </span>
            <span className="block truncate text-xs text-on-surface-variant">
              {entry.note || "No note"} · {formatStamp(entry.createdAt)}
            </span>
          </span>
          {entry.status === "received" && <ChevronDown className={cn("size-4 text-muted-foreground transition-transform", open && "rotate-180")} aria-hidden="true" />}
        </button>
        <Button variant="ghost" size="icon-sm" aria-label="Remove" title="Remove" onClick={() => useRemoteCheckStore.getState().removeEntry(entry.id)}>
          <Trash2 />
        </Button>
      </div>
      {open && entry.result && (
        <div className="border-t border-border/50 bg-surface-container-lowest/50 p-4">
          <CheckResultView result={entry.result} />
        </div>
      )}
    </Card>
  );
}

/** The IT side of remote checks: make requests, watch their results arrive. */
export default function InboxPage() {
  const inbox = useRemoteCheckStore((s) => s.inbox);
  const [dialog, setDialog] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);

  useEffect(() => {
    const store = useRemoteCheckStore.getState();
    store.startInboxPolling();
    return () => store.stopInboxPolling();
  }, []);

  const waiting = inbox.filter((e) => e.status === "waiting").length;
  const received = inbox.filter((e) => e.status === "received").length;
  const requestButton = (
    <Button onClick={() => setDialog(true)}>
      <Plus />
      Request a check
    </Button>
  );

  return (
    <PageContainer>
      <div className="flex flex-col gap-5">
        <div className="flex flex-wrap items-end justify-between gap-4">
          <div>
            <h2 className="text-xl font-semibold tracking-tight text-text-heading">Remote checks</h2>
            <p className="text-sm text-on-surface-variant">Send a check to a remote worker and collect their results here.</p>
          </div>
          {requestButton}
        </div>

        {inbox.length === 0 ? (
          <Card>
            <EmptyState
              icon={<Inbox />}
              title="No checks yet"
              description="Request a check to hand a remote worker a one-tap diagnostic. Their results land here automatically — you don't both need to be online at once."
              action={requestButton}
            />
          </Card>
        ) : (
          <>
            <div className="flex flex-wrap items-center justify-between gap-3 text-sm text-on-surface-variant">
              <span>
                {waiting} waiting · {received} received
              </span>
              <div className="flex items-center gap-2">
                <Button variant="outline" size="sm" onClick={() => void useRemoteCheckStore.getState().pollInbox().catch(() => undefined)}>
                  <RefreshCw />
                  Refresh
                </Button>
                {received > 0 && (
                  <Button variant="ghost" size="sm" onClick={() => useRemoteCheckStore.getState().clearReceived()}>
                    Clear received
                  </Button>
                )}
              </div>
            </div>
            <div className="flex flex-col gap-3">
              {inbox.map((entry) => (
                <EntryCard key={entry.id} entry={entry} open={openId === entry.id} onToggle={() => setOpenId((id) => (id === entry.id ? null : entry.id))} />
              ))}
            </div>
          </>
        )}
      </div>
      {dialog && <RequestCheckDialog onClose={() => setDialog(false)} />}
    </PageContainer>
  );
}
