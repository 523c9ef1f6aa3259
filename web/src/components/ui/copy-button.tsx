import { useEffect, useRef, useState } from "react";
import { Check, Copy } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../lib/cn";

export const COPIED_MS = 1200;

export function CopyButton({ value, className }: { value: string; className?: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
    } catch {
      return; // the clipboard refused: nothing changes
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <button
      type="button"
      title={t("copyButton.title")}
      aria-label={t("copyButton.ariaLabel")}
      onClick={copy}
      className={cn(
        "inline-flex size-7 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-surface-container-high hover:text-on-surface",
        className,
      )}
    >
      {copied ? (
        <Check className="size-3.5 text-success" data-testid="copied" />
      ) : (
        <Copy className="size-3.5" data-testid="copy" />
      )}
    </button>
  );
}
