import type { ReactNode } from "react";
import { Card, CopyButton } from "../../components/ui";
import { cn } from "../../lib/cn";

/** A card with a small heading and an optional line under it. */
export function ToolCard({
  title,
  description,
  actions,
  children,
  className,
}: {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <Card className={cn("flex flex-col gap-4 p-5", className)}>
      {(title || actions) && (
        <div className="flex items-start justify-between gap-3">
          <div className="min-w-0">
            {title && <h3 className="text-sm font-semibold text-text-heading">{title}</h3>}
            {description && <p className="mt-0.5 text-xs text-on-surface-variant">{description}</p>}
          </div>
          {actions && <div className="flex shrink-0 items-center gap-1.5">{actions}</div>}
        </div>
      )}
      {children}
    </Card>
  );
}

/** One labelled value with a copy button, as in the address cards. */
export function ValueRow({ label, value, copy = true, muted = false }: { label: ReactNode; value: string; copy?: boolean; muted?: boolean }) {
  return (
    <div className="flex items-center justify-between gap-3 border-b border-border/40 py-1.5 last:border-b-0">
      <span className="text-xs text-on-surface-variant">{label}</span>
      <span className="flex min-w-0 items-center gap-1">
        <span className={cn("truncate font-mono text-[0.8125rem] tnum", muted ? "text-muted-foreground line-through" : "text-on-surface")}>
          {value}
        </span>
        {copy ? <CopyButton value={value} /> : <span className="inline-block size-7" aria-hidden="true" />}
      </span>
    </div>
  );
}

/** A small tile: eyebrow label over its content. */
export function Cell({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-1 rounded-xl bg-surface-container-low px-3.5 py-2.5">
      <span className="eyebrow">{label}</span>
      <div className="flex min-w-0 items-center gap-1.5 text-sm text-on-surface">{children}</div>
    </div>
  );
}

/** A red box with an error's text. */
export function ErrorBox({ message }: { message: string }) {
  return (
    <div role="alert" className="rounded-lg border border-destructive/30 bg-destructive/5 px-3.5 py-2.5 text-sm text-destructive">
      {message}
    </div>
  );
}

/** The message of a thrown value, or the fallback when it has none. */
export function messageOf(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

/** Buttons of which one is on. */
export function Segmented<T extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: ReadonlyArray<{ value: T; label: ReactNode }>;
  onChange: (value: T) => void;
  label?: string;
}) {
  return (
    <div role="group" aria-label={label} className="inline-flex self-start rounded-lg bg-surface-container p-0.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
          className={cn(
            "rounded-md px-3 py-1.5 text-xs font-medium transition-colors",
            o.value === value ? "bg-card text-on-surface shadow-sm" : "text-on-surface-variant hover:text-on-surface",
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

/** A labelled on/off switch. */
export function Toggle({ checked, onChange, children }: { checked: boolean; onChange: (v: boolean) => void; children: ReactNode }) {
  return (
    <label className="inline-flex cursor-pointer select-none items-center gap-2 text-sm text-on-surface">
      <input type="checkbox" className="size-4 accent-[hsl(var(--primary))]" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {children}
    </label>
  );
}

/** A monospace output box with "—" when empty. */
export function OutputBox({ value, className }: { value: string; className?: string }) {
  return (
    <div
      data-testid="generated"
      className={cn(
        "min-h-10 break-all rounded-lg bg-surface-container-low px-3 py-2.5 font-mono text-[0.8125rem] text-on-surface",
        className,
      )}
    >
      {value || "—"}
    </div>
  );
}
