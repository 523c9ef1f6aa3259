import type { ReactNode } from "react";
import { Button } from "./ui/button";
import { Card } from "./ui/card";

interface IntroCardProps {
  description: string;
  hint: string;
  /** The action's icon, hidden while it runs (the button shows its spinner then). */
  icon: ReactNode;
  label: string;
  busy: boolean;
  onRun: () => void;
}

/** A tool with no inputs: what it does, a hint, and the one button that runs it. */
export function IntroCard({ description, hint, icon, label, busy, onRun }: IntroCardProps) {
  return (
    <Card className="flex flex-wrap items-center justify-between gap-4 p-5">
      <div className="flex max-w-2xl flex-col gap-1 text-sm">
        <p className="text-on-surface">{description}</p>
        <p className="text-on-surface-variant">{hint}</p>
      </div>
      <Button loading={busy} onClick={onRun}>
        {!busy && icon}
        {label}
      </Button>
    </Card>
  );
}
