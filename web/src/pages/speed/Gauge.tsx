import { cn } from "../../lib/cn";

/** The arc's share for a figure: logarithmic, so 10 Mbps and 1 Gbps both read well. */
export function gaugeShare(mbps: number | null): number {
  if (mbps === null || !(mbps > 0)) return 0;
  return Math.min(1, Math.log10(1 + mbps) / Math.log10(1001));
}

const RADIUS = 64;
const ARC = Math.PI * RADIUS;

export function Gauge({
  label,
  figure,
  share,
  active,
  icon,
}: {
  label: string;
  figure: string;
  share: number;
  active: boolean;
  icon: React.ReactNode;
}) {
  return (
    <div
      data-testid={`gauge-${label}`}
      data-active={active || undefined}
      className={cn(
        "flex flex-col items-center rounded-2xl bg-card p-5 shadow-sm ring-1 ring-border/50 transition-shadow",
        active && "shadow-md ring-2 ring-primary/60",
      )}
    >
      <div className="eyebrow flex items-center gap-1.5 [&_svg]:size-3.5">
        {icon}
        {label}
      </div>
      <svg viewBox="0 0 160 92" className="mt-2 w-full max-w-[220px]" aria-hidden="true">
        <path d="M 16 84 A 64 64 0 0 1 144 84" fill="none" strokeWidth="12" strokeLinecap="round" className="stroke-surface-container-high" />
        {share > 0 && (
          <path
          d="M 16 84 A 64 64 0 0 1 144 84"
          fill="none"
          strokeWidth="12"
          strokeLinecap="round"
          strokeDasharray={`${ARC * share} ${ARC}`}
          className={cn("transition-[stroke-dasharray] duration-300", active ? "stroke-primary" : "stroke-primary/70")}
          />
        )}
      </svg>
      <div className="-mt-9 flex items-baseline gap-1.5">
        <span className="kpi tnum text-4xl font-semibold text-text-heading">{figure}</span>
        <span className="text-sm text-muted-foreground">Mbps</span>
      </div>
    </div>
  );
}
