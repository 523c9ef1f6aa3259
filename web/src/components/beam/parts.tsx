/** The small pieces the sharing dialog's views are built from. */
import type { ReactNode } from "react";
import { Loader2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../lib/cn";

export function PasscodeBox({ passcode }: { passcode: string }) {
  const { t } = useTranslation();
  return (
    <div className="w-full rounded-xl bg-surface-container-low px-4 py-3 text-center">
      <div className="eyebrow mb-1">{t("beam.passcodeLabel")}</div>
      <div className="select-all break-all font-mono text-lg font-semibold text-primary" data-testid="beam-passcode">
        {passcode}
      </div>
    </div>
  );
}

export function Segmented<T extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: Array<{ value: T; label: string; icon: ReactNode }>;
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <div role="tablist" aria-label={label} className="grid grid-cols-2 gap-1 rounded-xl bg-surface-container p-1">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="tab"
          aria-selected={value === o.value}
          onClick={() => onChange(o.value)}
          className={cn(
            "flex items-center justify-center gap-2 rounded-lg px-3 py-1.5 text-sm font-medium transition-colors [&_svg]:size-4",
            value === o.value ? "bg-card text-on-surface shadow-sm" : "text-on-surface-variant hover:text-on-surface",
          )}
        >
          {o.icon}
          {o.label}
        </button>
      ))}
    </div>
  );
}

export const Spinner = () => <Loader2 className="size-8 animate-spin text-primary" aria-hidden="true" />;

/** A view's resting state: what it does, and the button that starts it. */
export function IdleView({ title, description, action }: { title: string; description: string; action: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-3 py-4 text-center">
      <div className="text-base font-semibold text-on-surface">{title}</div>
      <p className="max-w-sm text-sm text-on-surface-variant">{description}</p>
      {action}
    </div>
  );
}
