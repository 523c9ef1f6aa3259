import type { HTMLAttributes, ReactNode } from "react";
import { cn } from "../../lib/cn";
import { Card } from "./card";

const widths = { default: "max-w-[1240px]", wide: "max-w-[1480px]", full: "max-w-none" } as const;

export interface PageContainerProps extends HTMLAttributes<HTMLDivElement> {
  width?: keyof typeof widths;
}

/** Fills the main area and scrolls; its content is a centred column. */
export function PageContainer({ width = "default", className, children, ...props }: PageContainerProps) {
  return (
    <div className="h-full overflow-y-auto" {...props}>
      <div className={cn("mx-auto w-full px-8 py-7", widths[width], className)}>{children}</div>
    </div>
  );
}

export interface SectionHeaderProps extends Omit<HTMLAttributes<HTMLDivElement>, "title"> {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
}

export function SectionHeader({ title, description, actions, className, ...props }: SectionHeaderProps) {
  return (
    <div className={cn("flex items-end justify-between gap-4", className)} {...props}>
      <div className="min-w-0">
        <h2 className="text-lg font-semibold tracking-tight text-text-heading">{title}</h2>
        {description && <p className="text-sm text-on-surface-variant">{description}</p>}
      </div>
      {actions && <div className="flex items-center gap-2">{actions}</div>}
    </div>
  );
}

export interface EmptyStateProps extends Omit<HTMLAttributes<HTMLDivElement>, "title"> {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon, title, description, action, className, ...props }: EmptyStateProps) {
  return (
    <div className={cn("flex flex-col items-center gap-3 px-6 py-16 text-center", className)} {...props}>
      {icon && (
        <div className="flex size-14 items-center justify-center rounded-2xl bg-surface-container text-muted-foreground [&_svg]:size-7">
          {icon}
        </div>
      )}
      <div className="text-base font-semibold text-on-surface">{title}</div>
      {description && <p className="max-w-sm text-sm text-on-surface-variant">{description}</p>}
      {action}
    </div>
  );
}

export interface FieldProps extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  label: ReactNode;
  hint?: ReactNode;
  htmlFor?: string;
  children: ReactNode;
}

export function Field({ label, hint, htmlFor, children, className, ...props }: FieldProps) {
  return (
    <div className={cn("flex flex-col gap-1.5", className)} {...props}>
      <label className="eyebrow" htmlFor={htmlFor}>
        {label}
      </label>
      {children}
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
    </div>
  );
}

export interface ErrorCardProps extends HTMLAttributes<HTMLDivElement> {
  message: ReactNode;
  /** The technical text behind a message in plain words, on a small line of its own. */
  details?: { label: string; text: string };
}

export function ErrorCard({ message, details, className, ...props }: ErrorCardProps) {
  return (
    <Card role="alert" className={cn("border-l-2 border-destructive/60 bg-destructive/5 p-4", className)} {...props}>
      <p className="text-sm text-destructive">{message}</p>
      {details && <ErrorDetails {...details} />}
    </Card>
  );
}

/** "Details: …" under a message: the program's own words, kept for whoever needs them. */
export function ErrorDetails({ label, text }: { label: string; text: string }) {
  return (
    <p data-testid="error-details" className="mt-1 break-words font-mono text-xs text-muted-foreground">
      {label}: {text}
    </p>
  );
}
