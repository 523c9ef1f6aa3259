import { memo, useEffect, useRef } from "react";
import { SquareTerminal } from "lucide-react";
import { Card } from "../../components/ui/card";
import { cn } from "../../lib/cn";
import { hopLine, hopTone, listedHops } from "../../lib/mtr/format";
import type { MtrHop } from "../../lib/mtr/types";

const toneClass = {
  lost: "text-muted-foreground hop-lost",
  warn: "text-warning hop-warn",
  normal: "text-on-surface",
} as const;

export interface HopListingProps {
  title: string;
  hops: readonly MtrHop[];
  /** Shown while there is nothing to list yet. */
  waiting?: string | null;
  /** Scroll to the last line whenever a line is added. */
  followEnd?: boolean;
  /** Written after the line of a hop where the path ends unreachable. */
  unreachableMark?: string;
}

/** The fixed-width text listing of a trace's hops (hops that never showed up are left out). */
export const HopListing = memo(function HopListing({ title, hops, waiting = null, followEnd = false, unreachableMark }: HopListingProps) {
  const box = useRef<HTMLDivElement>(null);
  const lines = listedHops(hops);
  // Only a new line moves the view: a round that changes figures leaves it (and the page's
  // drawing) alone, where a smooth scroll every round would animate without end.
  useEffect(() => {
    if (!followEnd) return;
    const el = box.current;
    el?.scrollTo?.({ top: el.scrollHeight });
  }, [lines.length, followEnd]);

  return (
    <Card className="overflow-hidden">
      <div className="flex items-center gap-2 border-b border-border/60 px-5 py-3 text-sm font-semibold text-on-surface">
        <SquareTerminal className="size-4 text-muted-foreground" aria-hidden="true" />
        {title}
      </div>
      <div ref={box} className="max-h-[400px] overflow-auto px-5 py-3 font-mono text-xs leading-relaxed" data-testid="hop-listing">
        {lines.length === 0 && waiting ? (
          <div className="text-muted-foreground">{waiting}</div>
        ) : (
          lines.map((hop) => (
            <div key={hop.ttl} className={cn("print-hop-row min-w-full w-max select-text whitespace-pre", toneClass[hopTone(hop)])} data-tone={hopTone(hop)}>
              {hopLine(hop)}
              {hop.unreachable && unreachableMark ? `  ${unreachableMark}` : null}
            </div>
          ))
        )}
      </div>
    </Card>
  );
});
