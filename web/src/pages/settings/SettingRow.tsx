import type { ReactNode } from "react";

/** One row of a settings card: label and description on the left, the control on the right. */
export function SettingRow({ label, description, children }: { label: ReactNode; description?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6 px-5 py-4">
      <div className="min-w-0">
        <div className="text-sm font-medium text-on-surface">{label}</div>
        {description && <p className="mt-0.5 text-xs text-on-surface-variant">{description}</p>}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}
