import type { HTMLAttributes } from "react";
import { cva, type VariantProps } from "class-variance-authority";
import { cn } from "../../lib/cn";

export interface CardProps extends HTMLAttributes<HTMLDivElement> {
  elevated?: boolean;
}

export function Card({ className, elevated = false, ...props }: CardProps) {
  return <div className={cn("card rounded-2xl bg-card text-card-foreground", elevated && "shadow-md", className)} {...props} />;
}

const badgeVariants = cva(
  "inline-flex items-center gap-1.5 rounded-md px-2 py-0.5 text-[0.6875rem] font-medium tracking-wide",
  {
    variants: {
      variant: {
        default: "bg-primary-fixed text-accent-foreground",
        secondary: "bg-surface-container-high text-on-surface-variant",
        success: "bg-success/15 text-success",
        warning: "bg-warning/15 text-warning",
        destructive: "bg-destructive/15 text-destructive",
        info: "bg-info/15 text-info",
        outline: "text-on-surface-variant ring-1 ring-border/60",
      },
    },
    defaultVariants: { variant: "default" },
  },
);

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement>, VariantProps<typeof badgeVariants> {}

export function Badge({ className, variant, ...props }: BadgeProps) {
  return <span className={cn(badgeVariants({ variant }), className)} {...props} />;
}

export type DotStatus = "live" | "success" | "idle" | "warning" | "error";

const dotColour: Record<DotStatus, string> = {
  live: "bg-success",
  success: "bg-success",
  idle: "bg-muted-foreground",
  warning: "bg-warning",
  error: "bg-destructive",
};

export interface StatusDotProps extends HTMLAttributes<HTMLSpanElement> {
  status: DotStatus;
  pulse?: boolean;
}

export function StatusDot({ status, pulse = false, className, ...props }: StatusDotProps) {
  return (
    <span className={cn("relative inline-flex size-2.5 shrink-0", className)} data-status={status} {...props}>
      {pulse && (
        <span className={cn("absolute inline-flex size-full animate-ping rounded-full opacity-60", dotColour[status])} />
      )}
      <span className={cn("relative inline-flex size-2.5 rounded-full", dotColour[status])} />
    </span>
  );
}
