import type { DotStatus } from "../../components/ui/card";
import type { CheckStatus } from "../../lib/video/types";

/** How each status looks on screen and in print. */
export const STATUS_LOOK: Record<
  CheckStatus,
  {
    text: string;
    badge: string;
    badgeVariant: "success" | "warning" | "destructive" | "secondary";
    dot: DotStatus;
    chip: { text: string; background: string; color: string };
  }
> = {
  good: { text: "text-success", badge: "Good", badgeVariant: "success", dot: "success", chip: { text: "OK", background: "#d1fae5", color: "#065f46" } },
  warn: { text: "text-warning", badge: "Check", badgeVariant: "warning", dot: "warning", chip: { text: "Warn", background: "#fef3c7", color: "#92400e" } },
  bad: { text: "text-destructive", badge: "Problem", badgeVariant: "destructive", dot: "error", chip: { text: "Fail", background: "#fee2e2", color: "#991b1b" } },
  skip: { text: "text-muted-foreground", badge: "N/A", badgeVariant: "secondary", dot: "idle", chip: { text: "—", background: "#f3f4f6", color: "#6b7280" } },
};
